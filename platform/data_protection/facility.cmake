# Data protection seals with OpenSSL's AES-GCM and HKDF.
find_package(OpenSSL REQUIRED)
target_link_libraries(tarnova_platform PUBLIC OpenSSL::Crypto)
