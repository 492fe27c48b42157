/*
 * Checks that each service address comes from its built-in value unless an environment variable
 * replaces it. The parameterized suite runs the same three steps for each address: variable unset,
 * blank, then set with trailing slashes. A separate test covers the API address derived from the
 * service origin.
 */
#include "net/ServiceConfig.h"

#include "base/BuildConfig.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zelvo;

namespace {

struct ConfigCase {
    const char* name;
    const char* variable;
    const char* builtIn;
    std::function<QString()> read;
};

// Found by gtest through the argument's namespace; it prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceConfigTest : public ::testing::TestWithParam<ConfigCase> {
protected:
    // The environment belongs to the whole process, so a leftover value would reach later tests.
    void TearDown() override { qunsetenv(GetParam().variable); }
};

TEST_P(ServiceConfigTest, BuiltInValueUnlessTheEnvironmentSaysOtherwise) {
    const ConfigCase& c = GetParam();
    // Clears a value inherited from the shell that started the tests.
    qunsetenv(c.variable);
    EXPECT_EQ(c.read(), QString::fromUtf8(c.builtIn));

    qputenv(c.variable, "  ");
    EXPECT_EQ(c.read(), QString::fromUtf8(c.builtIn)) << "a blank value does not override";

    qputenv(c.variable, "http://10.0.0.7:9000//");
    EXPECT_EQ(c.read(), QStringLiteral("http://10.0.0.7:9000")) << "trailing slashes are dropped";
}

INSTANTIATE_TEST_SUITE_P(Addresses, ServiceConfigTest,
                         ::testing::Values(ConfigCase{"ServiceOrigin", "ZELVO_SERVICE_ORIGIN",
                                                      build::kServiceOrigin, &ServiceConfig::serviceOrigin},
                                           ConfigCase{"ReleaseCdn", "ZELVO_RELEASE_CDN", build::kReleaseCdn,
                                                      &ServiceConfig::releaseCdn},
                                           ConfigCase{"Website", "ZELVO_WEBSITE", build::kWebsite,
                                                      &ServiceConfig::website}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceConfigApiTest, ApiBaseIsTheOriginPlusApi) {
    // The slash at the end must not survive into "//api".
    qputenv("ZELVO_SERVICE_ORIGIN", "https://drive.example.com/");
    EXPECT_EQ(ServiceConfig::apiBaseUrl(), QStringLiteral("https://drive.example.com/api"));
    qunsetenv("ZELVO_SERVICE_ORIGIN");
    EXPECT_EQ(ServiceConfig::apiBaseUrl(), QString::fromUtf8(build::kServiceOrigin) + QStringLiteral("/api"));
}

} // namespace
