#include "JelkKit/Utilities/JelkDigest.h"

#include "JelkKit/Utilities/JelkError.h"

#include <dlfcn.h>
#include <openssl/evp.h> // the types and prototypes only: the functions are reached through dlsym
#include <optional>

#ifndef JELK_LIBCRYPTO_SONAME
#error "JELK_LIBCRYPTO_SONAME must name the libcrypto the build found (JelkKit/CMakeLists.txt defines it)"
#endif

namespace {

// The functions of libcrypto the digests call. Calling them directly would make libcrypto a link dependency of
// every program, loaded at each start.
struct LibCrypto {
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_DigestInit_ex) digestInit = nullptr;
    decltype(&EVP_DigestUpdate) digestUpdate = nullptr;
    decltype(&EVP_DigestFinal_ex) digestFinal = nullptr;
    decltype(&EVP_md5) md5 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
};

template <typename Function> bool resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// libcrypto by the SONAME of the OpenSSL the build was made against, so that the prototypes above match. It stays
// loaded until the process ends. None when the library or one of the functions is missing.
std::optional<LibCrypto> loadLibCrypto() {
    void* library = ::dlopen(JELK_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return std::nullopt;
    }
    LibCrypto crypto;
    if (resolve(library, "EVP_MD_CTX_new", crypto.newContext) &&
        resolve(library, "EVP_MD_CTX_free", crypto.freeContext) &&
        resolve(library, "EVP_DigestInit_ex", crypto.digestInit) &&
        resolve(library, "EVP_DigestUpdate", crypto.digestUpdate) &&
        resolve(library, "EVP_DigestFinal_ex", crypto.digestFinal) && resolve(library, "EVP_md5", crypto.md5) &&
        resolve(library, "EVP_sha256", crypto.sha256)) {
        return crypto;
    }
    ::dlclose(library);
    return std::nullopt;
}

// Loaded by the first digest of the process, once, whichever thread asks first; a failure is not retried.
const LibCrypto* libCrypto() {
    static const std::optional<LibCrypto> crypto = loadLibCrypto();
    return crypto ? &*crypto : nullptr;
}

} // namespace

JelkDigest::JelkDigest(Algorithm algorithm) : algorithm_(algorithm) {
    const LibCrypto* crypto = libCrypto();
    if (crypto == nullptr) {
        throwUnavailable();
    }
    context_ = crypto->newContext();
    const EVP_MD* type = algorithm == Algorithm::md5 ? crypto->md5() : crypto->sha256();
    if (context_ == nullptr || type == nullptr || crypto->digestInit(context_, type, nullptr) != 1) {
        crypto->freeContext(context_);
        context_ = nullptr;
        throwUnavailable();
    }
}

JelkDigest::~JelkDigest() {
    // A context exists only once libcrypto was loaded.
    if (context_ != nullptr) {
        libCrypto()->freeContext(context_);
    }
}

void JelkDigest::update(const void* bytes, std::size_t count) {
    if (count > 0 && libCrypto()->digestUpdate(context_, bytes, count) != 1) {
        throwUnavailable();
    }
}

std::vector<std::uint8_t> JelkDigest::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (libCrypto()->digestFinal(context_, digest, &length) != 1) {
        throwUnavailable();
    }
    return std::vector<std::uint8_t>(digest, digest + length);
}

std::string JelkDigest::finishHex() {
    static constexpr char digits[] = "0123456789abcdef";
    const std::vector<std::uint8_t> digest = finish();
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

void JelkDigest::throwUnavailable() const {
    if (algorithm_ == Algorithm::md5) {
        throw JelkError("MD5 is not available.", "MD5 kullanılamıyor.", "com.quillmoss.jelk.checksum", 1);
    }
    throw JelkError("SHA-256 is not available.", "SHA-256 kullanılamıyor.", "com.quillmoss.jelk.checksum", 1);
}
