#pragma once

#include <complex>
#include <cstddef>
#include <mutex>

namespace velbo {

// FFTW's planner is not thread-safe: every plan of the process is made (and destroyed)
// under this one lock. Executing a plan needs no lock.
std::mutex& fftwPlannerMutex();

// Memory with FFTW's SIMD alignment; every array handed to RealFFT comes from here.
template <class T>
class FFTBuffer {
public:
    FFTBuffer() = default;
    explicit FFTBuffer(std::size_t count);
    ~FFTBuffer();
    FFTBuffer(FFTBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    FFTBuffer& operator=(FFTBuffer&& other) noexcept;
    FFTBuffer(const FFTBuffer&) = delete;
    FFTBuffer& operator=(const FFTBuffer&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

// Real transforms of n points (T is float or double). Plans are made once per size
// with FFTW_ESTIMATE, so results do not change from run to run, and shared by every
// user of that size on every thread.
//
// Scaling is FFTW's, not that of other packed real FFTs: forward gives the plain DFT
// X[k] = sum x[t] e^(-2 pi i k t / n) for k = 0 ... n/2, and inverse gives n times the
// signal back (it is unnormalised). Callers fix the scale once where they need it.
template <class T>
class RealFFT {
public:
    static const RealFFT& ofSize(int n);

    int size() const { return n_; }
    // in: n reals (kept); out: n/2 + 1 bins.
    void forward(const T* in, std::complex<T>* out) const;
    // in: n/2 + 1 bins (overwritten); out: n reals.
    void inverse(std::complex<T>* in, T* out) const;

    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

private:
    explicit RealFFT(int n);
    int n_;
    void* forwardPlan_;
    void* inversePlan_;
};

extern template class FFTBuffer<float>;
extern template class FFTBuffer<double>;
extern template class FFTBuffer<std::complex<float>>;
extern template class FFTBuffer<std::complex<double>>;
extern template class RealFFT<float>;
extern template class RealFFT<double>;

} // namespace velbo
