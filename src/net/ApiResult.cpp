/*
 * Turns an answer's JSON envelope into an ApiResult, and an exception from a call into a failure
 * ApiResult. The toResult() overloads end in the one that takes parsed JSON, which checks the type
 * of each field it reads and throws on a mismatch. The failure functions build a result with code
 * -1, a fixed text and the HTTP status; the family decides which text.
 */
#include "net/ApiResult.h"

namespace zelvo {

ApiResult toResult(const QByteArray& body) {
    // parse() throws on malformed JSON, an empty body included.
    return toResult(nlohmann::ordered_json::parse(body.constBegin(), body.constEnd()));
}

ApiResult toResult(const HttpResponse& response) {
    return toResult(response.body);
}

ApiResult toResult(const nlohmann::ordered_json& envelope) {
    if (!envelope.is_object())
        throw EnvelopeTypeError("answer body is not a JSON object");

    // A field that is missing or null leaves the default of ApiResult in place.
    ApiResult result;
    // 9223372036854775807 passes; 9223372036854775808 is held as unsigned, exceeds INT64_MAX and
    // throws.
    if (auto it = envelope.find("code"); it != envelope.end() && !it->is_null()) {
        // Only integral numbers that fit a signed 64-bit value; 0.0 or "0" are type errors.
        if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
            result.code = it->get<qint64>();
        else
            throw EnvelopeTypeError("envelope field code is not an integer");
    }
    if (auto it = envelope.find("msg"); it != envelope.end() && !it->is_null()) {
        if (!it->is_string())
            throw EnvelopeTypeError("envelope field msg is not a string");
        result.message = QString::fromStdString(it->get<std::string>());
    }
    if (auto it = envelope.find("data"); it != envelope.end() && !it->is_null()) {
        if (!it->is_object())
            throw EnvelopeTypeError("envelope field data is not an object");
        result.data = *it;
    }
    if (auto it = envelope.find("error"); it != envelope.end() && !it->is_null()) {
        // Read only to check its type; the text is diagnostic and not kept.
        if (!it->is_string())
            throw EnvelopeTypeError("envelope field error is not a string");
    }
    return result;
}

namespace {

bool isTransportFailure(std::exception_ptr error) {
    return asTransportError(error).has_value();
}

ApiResult failed(const char* text) {
    ApiResult result;
    result.code = -1;
    result.message = QString::fromUtf8(text);
    return result;
}

int statusOf(const std::exception_ptr& error) {
    const auto transport = asTransportError(error);
    return transport ? transport->httpStatus() : 0;
}

} // namespace

bool rejectsCredentials(const ApiResult& result) {
    // A refusal can come as an envelope code or as an HTTP status, which a failure result keeps in
    // httpStatus while its code is -1.
    return result.code == kNotSignedInCode || result.httpStatus == int(kNotSignedInCode);
}

ApiResult accountFailureResult(std::exception_ptr error) {
    // An error status counts as a transport failure as well: a 500 gives kNetworkFailureText with
    // httpStatus 500, whereas a malformed answer gives kRequestErrorText with 0.
    ApiResult result = failed(isTransportFailure(error) ? kNetworkFailureText : kRequestErrorText);
    result.httpStatus = statusOf(error);
    return result;
}

ApiResult plainFailureResult(std::exception_ptr error) {
    ApiResult result = failed(kRequestErrorText);
    result.httpStatus = statusOf(error);
    return result;
}

ApiResult failureResult(FailureFamily family, std::exception_ptr error) {
    return family == FailureFamily::Account ? accountFailureResult(error) : plainFailureResult(error);
}

} // namespace zelvo
