#pragma once

// The demo account that `zelvo-devserver --demo` (or DevServerOptions::demo) creates, so that a
// newcomer can sign in right away. Shared by the server, its README and the tests. It exists only
// on a local dev server started with the demo switch; no real service knows it.
namespace zelvo::dev {

inline constexpr const char* kDemoPhone = "13800138000";
inline constexpr const char* kDemoPassword = "zelvo123";
inline constexpr const char* kDemoNickname = "Zelvo体验用户";

} // namespace zelvo::dev
