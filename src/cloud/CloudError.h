#pragma once

#include <QString>

#include <variant>

// Why an account operation failed, as the account panel shows it: the client's own failures
// carry the domain "VelomarCloud", a negative code and a Chinese message; a failed transfer
// carries Qt Network's error code and text.
struct CloudError {
    static inline const QString velomarCloudDomain = QStringLiteral("VelomarCloud");
    static inline const QString networkDomain = QStringLiteral("QtNetwork");

    enum Code {
        invalidAddressCode = -1,
        malformedResponseCode = -2,
        refusedCode = -3,
        missingTokenCode = -4,
    };

    QString domain;
    int code = 0;
    QString message;

    // -1 "服务器地址无效": no request address could be formed.
    static CloudError invalidAddress();
    // -2 "服务器响应格式错误": no body, a body that is not a JSON object, or one too large.
    static CloudError malformedResponse();
    // -3: the service refused, with its own text.
    static CloudError refused(QString message);
    // -4 "未获取到有效 Token": an object with neither an "error" nor a "token" string.
    static CloudError missingToken();
    // The transfer failed before any HTTP answer arrived.
    static CloudError transport(int networkError, QString message);

    bool operator==(const CloudError&) const = default;
};

// The result an account operation hands its completion: the normalised e-mail address on
// success, else the error.
class CloudAccountResult {
public:
    static CloudAccountResult success(QString email) { return CloudAccountResult(std::move(email)); }
    static CloudAccountResult failure(CloudError error) { return CloudAccountResult(std::move(error)); }

    bool isSuccess() const { return std::holds_alternative<QString>(m_value); }
    // Only on success.
    const QString& email() const { return std::get<QString>(m_value); }
    // Only on failure.
    const CloudError& error() const { return std::get<CloudError>(m_value); }

private:
    explicit CloudAccountResult(std::variant<QString, CloudError> value) : m_value(std::move(value)) {}

    std::variant<QString, CloudError> m_value;
};
