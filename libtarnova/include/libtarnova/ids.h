#pragma once

// Identities of the network model. Each kind is its own type so that an app id never stands in for a
// bridge id; they cross the library boundary by value and key hash maps on both sides, so layout,
// ordering and hashing must stay exactly as here.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace libtarnova {

#define TARNOVA_DEFINE_ID(Name, Type)                                                                                  \
    struct Name {                                                                                                      \
        Type value = 0;                                                                                                \
        constexpr Name() noexcept = default;                                                                           \
        constexpr explicit Name(Type v) noexcept : value(v) {}                                                         \
        friend constexpr bool operator==(const Name&, const Name&) noexcept = default;                                 \
        friend constexpr auto operator<=>(const Name&, const Name&) noexcept = default;                                \
    }

TARNOVA_DEFINE_ID(AppID, int32_t);
TARNOVA_DEFINE_ID(CommunityServerID, uint32_t);
TARNOVA_DEFINE_ID(FinalServerID, int32_t);
TARNOVA_DEFINE_ID(BridgeServerID, int32_t);
TARNOVA_DEFINE_ID(RegionID, uint32_t);
TARNOVA_DEFINE_ID(IpGroupID, uint32_t);
TARNOVA_DEFINE_ID(DatacenterID, uint32_t);
TARNOVA_DEFINE_ID(NetworkInterfaceID, int32_t);
TARNOVA_DEFINE_ID(BridgePoolID, uint32_t);
// TCP or UDP port in host byte order.
TARNOVA_DEFINE_ID(Port, uint16_t);

#undef TARNOVA_DEFINE_ID

} // namespace libtarnova

// The hash is the identifier itself (sign-extended for signed kinds), so a map's bucket follows the low
// bits of the id; the main program's maps rely on the same distribution.
#define TARNOVA_DEFINE_ID_HASH(Name)                                                                                   \
    template <> struct std::hash<libtarnova::Name> {                                                                   \
        std::size_t operator()(const libtarnova::Name& id) const noexcept {                                            \
            return static_cast<std::size_t>(id.value);                                                                 \
        }                                                                                                              \
    }

TARNOVA_DEFINE_ID_HASH(AppID);
TARNOVA_DEFINE_ID_HASH(CommunityServerID);
TARNOVA_DEFINE_ID_HASH(FinalServerID);
TARNOVA_DEFINE_ID_HASH(BridgeServerID);
TARNOVA_DEFINE_ID_HASH(DatacenterID);
TARNOVA_DEFINE_ID_HASH(IpGroupID);

#undef TARNOVA_DEFINE_ID_HASH
