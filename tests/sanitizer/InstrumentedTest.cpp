// Built only into sanitizer builds: proves that the sanitizer named at configure time reaches
// the compiled code, so a step that silently lost its flags fails instead of passing clean.
#include <gtest/gtest.h>

#include <string>

TEST(Sanitizer, TheConfiguredSanitizerInstrumentsTheCode)
{
    const std::string configured = KELVO_SANITIZER;
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool address = true;
#else
    constexpr bool address = false;
#endif
#if defined(__SANITIZE_THREAD__)
    constexpr bool thread = true;
#else
    constexpr bool thread = false;
#endif
    EXPECT_EQ(address, configured.find("address") != std::string::npos) << configured;
    EXPECT_EQ(thread, configured.find("thread") != std::string::npos) << configured;
}
