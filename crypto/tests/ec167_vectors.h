// Fixed EC-167 vectors on built-in set 1, shared by the export tests of both builds: a key
// pair, a Nyberg-Rueppel signature by it of SHA-1("abc"), a second key pair and the secret
// the two share. The keys and the secret agree with OpenSSL's binary-curve code (ec167_test).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ec167_vectors {

using Bytes = std::vector<uint8_t>;

inline Bytes FromHex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

inline const Bytes kPriv = FromHex("1F162738495A6B7C8D9EAFC0D1E2F3041526374859");
inline const Bytes kPub = FromHex("A4A910AD127C76766271883FA013401FD0547869F7");
inline const Bytes kSig =
    FromHex("3A51ACF60681119A4C0D0FA17343754E50EBE88BE03F192D711D857059CA8BF93C4A53E052D049EB893A");
inline const Bytes kHashAbc = FromHex("A9993E364706816ABA3E25717850C26C9CD0D89D");
inline const Bytes kPriv2 = FromHex("052A51789FC6ED143B6289B0D7FE254C739AC1E80F");
inline const Bytes kPub2 = FromHex("B4E79DF42823B5A135F30C6268A33AA2DA028DD9C7");
inline const Bytes kSecret = FromHex("1478A51D8E33A558D8268AEC5E0F9E9781B598CD1B");
inline const Bytes kOrder1 = FromHex("4000000000000000000004CA549CBF6D09FC17D3DF");
// Set 1 as a 64-byte record: a, b, n, compressed G.
inline const Bytes kRecord1 = FromHex(
    "01780D32381A6FA719F2AA60D26653EAFFD6F72E22414000000000000000000004CA549CBF6D09FC17D3DF"
    "84C88EC6F14E89715D2C4E12DD5961C233EFD43E4F");

}  // namespace ec167_vectors
