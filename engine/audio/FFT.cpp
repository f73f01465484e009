/*
 * Wraps FFTW's real transforms for float and double. FFTBuffer owns aligned memory, ofSize hands
 * out one shared pair of plans per size and element type, and forward and inverse run those plans
 * on the caller's arrays after checking their alignment. The instantiations at the end fix the
 * supported element types, since the template bodies are visible only here.
 */
#include "engine/audio/FFT.hpp"

#include <fftw3.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace velbo {

std::mutex& fftwPlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

template <class T>
FFTBuffer<T>::FFTBuffer(std::size_t count) : size_(count) {
    // An empty buffer still allocates one element, so a null result can only mean failure.
    data_ = static_cast<T*>(fftw_malloc((count ? count : 1) * sizeof(T)));
    if (!data_) throw std::bad_alloc();
    for (std::size_t i = 0; i < count; ++i) data_[i] = T{};
}

template <class T>
FFTBuffer<T>::~FFTBuffer() {
    if (data_) fftw_free(data_);
}

template <class T>
FFTBuffer<T>& FFTBuffer<T>::operator=(FFTBuffer&& other) noexcept {
    if (this != &other) {
        if (data_) fftw_free(data_);
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

namespace {

// A plan runs on arrays with the alignment of those it was made with: always FFTW's own.
void checkAligned(const void* p) {
    // Zero means aligned as FFTW's own allocations are; a pointer one float into a buffer is
    // refused.
    if (fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))) != 0)
        throw std::logic_error("RealFFT: array without FFTW's alignment");
}

} // namespace

// The two buffers serve for planning only and are freed on return; transforms name their own
// arrays. The caller must hold the planner lock, as ofSize does. Eight reals need 8 / 2 + 1 = 5
// bins.
template <class T>
RealFFT<T>::RealFFT(int n) : n_(n) {
    FFTBuffer<T> real(static_cast<std::size_t>(n));
    FFTBuffer<std::complex<T>> bins(static_cast<std::size_t>(n / 2 + 1));
    if constexpr (std::is_same_v<T, float>) {
        auto* c = reinterpret_cast<fftwf_complex*>(bins.data());
        forwardPlan_ = fftwf_plan_dft_r2c_1d(n, real.data(), c, FFTW_ESTIMATE);
        inversePlan_ = fftwf_plan_dft_c2r_1d(n, c, real.data(), FFTW_ESTIMATE);
    } else {
        auto* c = reinterpret_cast<fftw_complex*>(bins.data());
        forwardPlan_ = fftw_plan_dft_r2c_1d(n, real.data(), c, FFTW_ESTIMATE);
        inversePlan_ = fftw_plan_dft_c2r_1d(n, c, real.data(), FFTW_ESTIMATE);
    }
    if (!forwardPlan_ || !inversePlan_) throw std::runtime_error("FFTW could not plan a real transform");
}

// The lock covers the lookup as well as the planning. If planning throws, the slot stays null and
// the next call for that size tries again.
template <class T>
const RealFFT<T>& RealFFT<T>::ofSize(int n) {
    // Plans live as long as the process: users on any thread may hold them.
    static std::map<int, RealFFT*>* plans = new std::map<int, RealFFT*>;
    std::lock_guard lock(fftwPlannerMutex());
    auto& slot = (*plans)[n];
    if (!slot) slot = new RealFFT(n);
    return *slot;
}

// FFTW's signature lacks const, but an out-of-place real-to-complex transform keeps its input. The
// plan was made for two separate arrays, so in and out must not be the same memory.
template <class T>
void RealFFT<T>::forward(const T* in, std::complex<T>* out) const {
    checkAligned(in);
    checkAligned(out);
    if constexpr (std::is_same_v<T, float>)
        fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forwardPlan_), const_cast<float*>(in),
                              reinterpret_cast<fftwf_complex*>(out));
    else
        fftw_execute_dft_r2c(static_cast<fftw_plan>(forwardPlan_), const_cast<double*>(in),
                             reinterpret_cast<fftw_complex*>(out));
}

template <class T>
void RealFFT<T>::inverse(std::complex<T>* in, T* out) const {
    checkAligned(in);
    checkAligned(out);
    if constexpr (std::is_same_v<T, float>)
        fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inversePlan_), reinterpret_cast<fftwf_complex*>(in), out);
    else
        fftw_execute_dft_c2r(static_cast<fftw_plan>(inversePlan_), reinterpret_cast<fftw_complex*>(in), out);
}

template class FFTBuffer<float>;
template class FFTBuffer<double>;
template class FFTBuffer<std::complex<float>>;
template class FFTBuffer<std::complex<double>>;
template class RealFFT<float>;
template class RealFFT<double>;

} // namespace velbo
