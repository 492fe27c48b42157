#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace zelvo {

// Raised when a JSON object cannot become a UserInfo (a field of the wrong type).
class UserInfoFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The signed-in user's profile as the service sends it and as it is kept in user_info.
struct UserInfo {
    QString id;       // "ID"
    QString phone;    // "phone"
    QString avatar;   // "avatar"
    QString nickname; // "nickname"
    qint64 store = 0; // "store"
    qint64 usedStore = 0;
    qint64 vusedStore = 0;
    qint64 susedStore = 0;
    qint64 status = 0;
    QString accessSign;  // "accessSign"
    QString accessSign2; // "accessSign2": the session's sign token
    QString vipEndTime;  // as sent
    QString svipEndTime; // as sent

    // A missing (or null) field takes its default; a field of another JSON type throws
    // UserInfoFormatError, as does a value that is not an object. Unknown fields are ignored.
    static UserInfo fromJson(const nlohmann::ordered_json& json);
    // Exactly the 13 keys, in the service's order, defaults filled in.
    nlohmann::ordered_json toJson() const;

    bool operator==(const UserInfo&) const = default;
};

} // namespace zelvo
