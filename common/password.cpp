/*
 * Hashes and checks passwords with libsodium. New passwords become Argon2id hash strings, and
 * verify_password accepts either such a string or a password stored as typed. hash_password and
 * verify_password both run ensure_sodium first, and it initialises the library once per process.
 */
#include "common/password.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace tarnvik {

namespace {

void ensure_sodium() {
    // A function-local static, so sodium_init runs once. A failed start is remembered, and every
    // later call throws.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

bool is_password_hash(const std::string& stored) {
    // rfind with position 0 is a prefix test, and both Argon2 variants count as hashes.
    return stored.rfind("$argon2id$", 0) == 0 || stored.rfind("$argon2i$", 0) == 0;
}

std::string hash_password(const std::string& password) {
    ensure_sodium();
    // The hash string is NUL-terminated inside this buffer, so the std::string returned from it
    // stops at the NUL.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, password.data(), password.size(),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("Out of memory while hashing the password");
    return hash;
}

bool verify_password(const std::string& stored, const std::string& typed) {
    ensure_sodium();
    if (is_password_hash(stored))
        return crypto_pwhash_str_verify(stored.c_str(), typed.data(), typed.size()) == 0;
    // Compare digests so that neither the contents nor the length leak through timing.
    std::array<unsigned char, crypto_generichash_BYTES> stored_digest{}, typed_digest{};
    // Both sides are hashed to digests of the same fixed size, so sodium_memcmp always compares
    // equal lengths in constant time.
    crypto_generichash(stored_digest.data(), stored_digest.size(),
                       reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), nullptr, 0);
    crypto_generichash(typed_digest.data(), typed_digest.size(),
                       reinterpret_cast<const unsigned char*>(typed.data()), typed.size(), nullptr, 0);
    return sodium_memcmp(stored_digest.data(), typed_digest.data(), stored_digest.size()) == 0;
}

}  // namespace tarnvik
