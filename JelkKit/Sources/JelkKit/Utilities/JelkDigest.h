#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct evp_md_ctx_st; // libcrypto's EVP_MD_CTX: its headers stay out of the kit's users

// An MD5 or SHA-256 digest computed by the system's libcrypto. The library is loaded by the first digest a process
// makes, not when the process starts: loading it costs every process a few milliseconds, and most never need a
// digest. Every member throws JelkError (domain "com.quillmoss.jelk.checksum", code 1, "<algorithm> is not
// available.") when libcrypto, one of its functions or the algorithm cannot be had, or libcrypto reports a failure.
// One object belongs to one thread at a time; objects on different threads are independent.
class JelkDigest {
public:
    enum class Algorithm { md5, sha256 };

    explicit JelkDigest(Algorithm algorithm);
    ~JelkDigest();
    JelkDigest(const JelkDigest&) = delete;
    JelkDigest& operator=(const JelkDigest&) = delete;

    void update(const void* bytes, std::size_t count);
    // The digest of every byte given so far: 16 bytes for MD5, 32 for SHA-256. Called once, after the last update.
    std::vector<std::uint8_t> finish();
    // The same as lower-case hexadecimal digits, two a byte.
    std::string finishHex();

private:
    [[noreturn]] void throwUnavailable() const;

    Algorithm algorithm_;
    evp_md_ctx_st* context_ = nullptr;
};
