#pragma once

// Message digests of byte sequences, returned as the raw digest bytes.

#include <QByteArray>

#include <string>

namespace tarnova {

enum DigestAlgorithm : int {
    Md5 = 0,    // RFC 1321, 16 bytes
    Sha256 = 1, // FIPS 180-4, 32 bytes
};

// The digest of `length` bytes at `data`; empty (and "Unsupported algorithm" logged) for another algorithm.
QByteArray digest(int algorithm, const void* data, std::size_t length);
QByteArray digestBytes(int algorithm, const QByteArray& data);
QByteArray digestStdString(int algorithm, const std::string& data);
QByteArray digestRaw(int algorithm, const void* data, int length);

} // namespace tarnova
