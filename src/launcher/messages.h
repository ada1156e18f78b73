// The two texts the user can see, in UTF-8.
#pragma once

inline constexpr const char* kLaunchFailureMessage = "Došlo je do problema s pokretanjem Dezez aplikacije!";
inline constexpr const char* kNetworkMessage =
    "Došlo je do problema s internet pristupom! Provjerite svoju Internet konekciju.";
