#include "core/constants.h"

namespace tarnova {

const std::array<ResetCommand, 13> kNetworkResetCommands{{
    {QStringLiteral("ipconfig"), {QStringLiteral("/release")}},
    {QStringLiteral("ipconfig"), {QStringLiteral("/renew")}},
    {QStringLiteral("ipconfig"), {QStringLiteral("/flushdns")}},
    {QStringLiteral("netsh"), {QStringLiteral("winsock"), QStringLiteral("reset")}},
    {QStringLiteral("netsh"), {QStringLiteral("int"), QStringLiteral("6to4"), QStringLiteral("reset")}},
    {QStringLiteral("netsh"), {QStringLiteral("int"), QStringLiteral("ip"), QStringLiteral("reset")}},
    {QStringLiteral("netsh"), {QStringLiteral("int"), QStringLiteral("ipv4"), QStringLiteral("reset")}},
    {QStringLiteral("netsh"), {QStringLiteral("int"), QStringLiteral("ipv6"), QStringLiteral("reset")}},
    {QStringLiteral("netsh"), {QStringLiteral("int"), QStringLiteral("httpstunnel"), QStringLiteral("reset")}},
    {QStringLiteral("netsh"), {QStringLiteral("int"), QStringLiteral("isatap"), QStringLiteral("reset")}},
    {QStringLiteral("netsh"), {QStringLiteral("int"), QStringLiteral("portproxy"), QStringLiteral("reset")}},
    {QStringLiteral("netsh"), {QStringLiteral("int"), QStringLiteral("tcp"), QStringLiteral("reset")}},
    {QStringLiteral("netsh"), {QStringLiteral("int"), QStringLiteral("teredo"), QStringLiteral("reset")}},
}};

const std::array<UninstallRegistryRoot, 4> kUninstallRegistryRoots{{
    {0, QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall")},
    {0, QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall")},
    {1, QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall")},
    {1, QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall")},
}};

} // namespace tarnova
