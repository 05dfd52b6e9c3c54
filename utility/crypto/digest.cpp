/*
 * Hashes and encodes byte strings through OpenSSL's EVP interface: MD5 is rendered as lowercase
 * hex, and Base64 comes from EVP_EncodeBlock.
 */
#include "utility/crypto/digest.h"

#include <openssl/evp.h>

std::string md5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte gives two digits, high nibble first: 0xA7 gives "a7", so MD5's 16 bytes make
        // 32 digits.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    // There is room for four characters per started group of three bytes, plus the NUL that
    // EVP_EncodeBlock writes: 5 bytes need 4*2+1 = 9. The resize drops that NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}
