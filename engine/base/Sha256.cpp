#include "Sha256.hpp"

#include <openssl/evp.h>

namespace velbo {

Digest Sha256::digest(std::string_view bytes) {
    Digest out{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

} // namespace velbo
