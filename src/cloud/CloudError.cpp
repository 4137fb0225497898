/*
 * Builds the client's own errors in the VelomarCloud domain with fixed negative codes; transport
 * errors keep Qt Network's code and text.
 */
#include "cloud/CloudError.h"

CloudError CloudError::invalidAddress() {
    return {velomarCloudDomain, invalidAddressCode, QStringLiteral("服务器地址无效")};
}

CloudError CloudError::malformedResponse() {
    return {velomarCloudDomain, malformedResponseCode, QStringLiteral("服务器响应格式错误")};
}

// The service's text is kept as given.
CloudError CloudError::refused(QString message) {
    return {velomarCloudDomain, refusedCode, std::move(message)};
}

CloudError CloudError::missingToken() {
    return {velomarCloudDomain, missingTokenCode, QStringLiteral("未获取到有效 Token")};
}

CloudError CloudError::transport(int networkError, QString message) {
    return {networkDomain, networkError, std::move(message)};
}
