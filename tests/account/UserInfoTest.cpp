/*
 * Checks the conversion of a user record between JSON and UserInfo in both directions. Reading
 * ignores unknown fields, gives missing and null ones a default and throws UserInfoFormatError on
 * a wrong type, while writing produces the full set of keys in one fixed order. A key added to or
 * moved in the written object has to be changed in kKeyOrder too, since it is compared as a whole.
 */
#include "account/UserInfo.h"

#include <gtest/gtest.h>

#include <vector>

using zelvo::UserInfo;
using zelvo::UserInfoFormatError;
using Json = nlohmann::ordered_json;

namespace {

const std::vector<std::string> kKeyOrder = {
    "ID",         "phone",  "avatar",     "nickname",    "store",      "usedStore",  "vusedStore",
    "susedStore", "status", "accessSign", "accessSign2", "vipEndTime", "svipEndTime"};

// ordered_json iterates in insertion order, so this shows the order in which toJson() wrote the
// keys.
std::vector<std::string> keysOf(const Json& json) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    return keys;
}

TEST(UserInfoTest, FullObjectConvertsAndWritesBackInServiceOrder) {
    // Given in another order, with an extra field the client does not keep.
    const Json sent = Json::parse(R"({
        "svipEndTime": "2026-01-01", "vipEndTime": "2025-06-30", "accessSign2": "s2", "accessSign": "s1",
        "status": 1, "susedStore": 4, "vusedStore": 3, "usedStore": 2, "store": 1099511627776,
        "nickname": "小明", "avatar": "http://x/a.png", "phone": "13800000000", "ID": "1001", "extra": true
    })");
    const UserInfo info = UserInfo::fromJson(sent);
    EXPECT_EQ(info.id, "1001");
    EXPECT_EQ(info.nickname, "小明");
    // This is 2 to the power of 40, which a 32-bit field could not hold.
    EXPECT_EQ(info.store, 1099511627776);
    EXPECT_EQ(info.accessSign2, "s2");

    const Json back = info.toJson();
    EXPECT_EQ(keysOf(back), kKeyOrder);
    Json expected = sent;
    expected.erase("extra");
    // Compared key by key because equality of two ordered_json objects also depends on key order,
    // and the input was given in another one.
    for (const auto& key : kKeyOrder)
        EXPECT_EQ(back[key], expected[key]) << key;
    EXPECT_EQ(UserInfo::fromJson(back), info);
}

TEST(UserInfoTest, MissingAndNullFieldsTakeDefaults) {
    for (const Json& input : {Json::object(), Json{{"ID", nullptr}, {"store", nullptr}}}) {
        const Json back = UserInfo::fromJson(input).toJson();
        EXPECT_EQ(keysOf(back), kKeyOrder);
        for (const auto& key : kKeyOrder) {
            // The written value's own type picks the default to expect: empty text for strings, 0
            // for numbers.
            if (back[key].is_string())
                EXPECT_EQ(back[key], "") << key;
            else
                EXPECT_EQ(back[key], 0) << key;
        }
    }
}

TEST(UserInfoTest, FieldOfTheWrongTypeFailsTheConversion) {
    struct Case {
        const char* name;
        Json input;
    };
    // A plain numeric read in nlohmann would cut 1.5 to 1, so the fraction needs a check of its
    // own. The large vusedStore is 2 to the power of 64 minus 1, which parses as unsigned but
    // exceeds a signed 64-bit integer.
    const std::vector<Case> cases = {
        {"ID as a number", {{"ID", 1001}}},
        {"phone as a number", {{"phone", 13800000000}}},
        {"nickname as an object", {{"nickname", Json::object()}}},
        {"accessSign2 as a bool", {{"accessSign2", true}}},
        {"vipEndTime as a number", {{"vipEndTime", 20250630}}},
        {"store as a string", {{"store", "1024"}}},
        {"usedStore with a fraction", {{"usedStore", 1.5}}},
        {"status as a bool", {{"status", false}}},
        {"susedStore as an array", {{"susedStore", Json::array({1})}}},
        {"vusedStore beyond 64 bits", Json::parse(R"({"vusedStore": 18446744073709551615})")},
        {"not an object", Json::array({"ID"})},
        {"a string", Json("{}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(UserInfo::fromJson(c.input), UserInfoFormatError);
    }
}

} // namespace
