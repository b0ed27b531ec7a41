/*
 * Hashes one block of memory in a single pass through a libcrypto context and returns which step
 * failed, if one did.
 */
#include "platform/Md5.h"

#include <openssl/evp.h>

#include <memory>

namespace platform {

Md5Status md5(const void* data, std::size_t size, std::array<unsigned char, 16>& digest) {
    // Frees the context on every return below.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx) {
        return Md5Status::ContextFailed;
    }
    if (EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        return Md5Status::InitFailed;
    }
    if (EVP_DigestUpdate(ctx.get(), data, size) != 1) {
        return Md5Status::UpdateFailed;
    }
    unsigned int length = 0;
    // digest holds the result only when Ok is returned.
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
        return Md5Status::FinalFailed;
    }
    return Md5Status::Ok;
}

}  // namespace platform
