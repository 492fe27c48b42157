#pragma once

#include "net/HttpTypes.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <stdexcept>

namespace zelvo {

// The outcome of one service call, unpacked from the service's answer envelope
// {code, msg, data, error}. code 0 is success; -1 stands for a missing code and for every
// transport or decoding failure.
struct ApiResult {
    qint64 code = -1;
    QString message;
    // The envelope's data object, key order as sent; absent when the envelope had none (or null).
    std::optional<nlohmann::ordered_json> data;
    // For a failure raised by the exchange: the HTTP status of the answer, 0 when there was none
    // (time-out, refused or broken connection) and for every answer that was unpacked.
    int httpStatus = 0;

    bool ok() const { return code == 0; }
};

// The code and the HTTP status with which the service says the caller is not signed in.
inline constexpr qint64 kNotSignedInCode = 401;

// True when the service refused the credentials (its "not signed in" answer, or HTTP 401), as
// opposed to a failure of the network or a service answer of another kind.
bool rejectsCredentials(const ApiResult& result);

// Raised while unpacking an envelope whose fields have the wrong JSON type (for example data
// as an array), or whose body is JSON but not an object.
class EnvelopeTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Which fixed failure texts a service uses (see failureResult).
enum class FailureFamily {
    Account, // AuthService, UserService: transport failures read "网络请求失败"
    Plain,   // every other service: all failures read "请求错误"
};

inline constexpr char kNetworkFailureText[] = "网络请求失败";
inline constexpr char kRequestErrorText[] = "请求错误";

// Unpacks an answer body. Throws nlohmann::json::parse_error when the body is not JSON and
// EnvelopeTypeError when a field has the wrong type. null counts as absent for every field.
ApiResult toResult(const QByteArray& body);
ApiResult toResult(const HttpResponse& response);
ApiResult toResult(const nlohmann::ordered_json& envelope);

// Turn an exception raised during a call into a result with code -1. A TransportError gives
// "网络请求失败" for the account family and "请求错误" for the plain family; anything else gives
// "请求错误".
ApiResult accountFailureResult(std::exception_ptr error);
ApiResult plainFailureResult(std::exception_ptr error);
ApiResult failureResult(FailureFamily family, std::exception_ptr error);

} // namespace zelvo
