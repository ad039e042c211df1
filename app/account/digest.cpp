#include "account/digest.h"

#include "core/log.h"

#include <openssl/evp.h>

namespace tarnova {

QByteArray digest(int algorithm, const void* data, std::size_t length) {
    const EVP_MD* md = nullptr;
    switch (algorithm) {
    case Md5:
        md = EVP_md5();
        break;
    case Sha256:
        md = EVP_sha256();
        break;
    default:
        if (isLogEnabled()) {
            logError("Unsupported algorithm");
        }
        return {};
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    static const char nothing = 0;
    if (EVP_Digest(data != nullptr ? data : &nothing, length, out, &size, md, nullptr) != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size));
}

QByteArray digestBytes(int algorithm, const QByteArray& data) {
    return digest(algorithm, data.constData(), static_cast<std::size_t>(data.size()));
}

QByteArray digestStdString(int algorithm, const std::string& data) {
    return digest(algorithm, data.data(), data.size());
}

QByteArray digestRaw(int algorithm, const void* data, int length) {
    return digest(algorithm, data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

} // namespace tarnova
