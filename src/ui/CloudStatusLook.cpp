/*
 * Maps the account's login and relay-link state to the symbol, text and colour used by the header
 * button and the footer link. These are pure functions with no state.
 */
#include "ui/CloudStatusLook.h"

CloudStatusLook cloudButtonLook(bool isLoggedIn, bool isWebSocketConnected) {
    // Logged out takes precedence: the link flag is ignored then.
    if (!isLoggedIn)
        return {QStringLiteral("cloud.badge.plus"), QStringLiteral("注册/登录云控台"),
                Theme::SystemColor::blue};
    if (isWebSocketConnected)
        return {QStringLiteral("cloud.fill"),
                QStringLiteral("远程云控台 (") + QStringLiteral("在线") + QStringLiteral(")"),
                Theme::SystemColor::green};
    return {QStringLiteral("cloud.badge.waveform.fill"),
            QStringLiteral("远程云控台 (") + QStringLiteral("连接中") + QStringLiteral(")"),
            Theme::SystemColor::orange};
}

CloudStatusLook cloudLinkLook(bool isLoggedIn, const QString& userEmail) {
    // Any address, including an empty one, goes into the text unchanged.
    if (isLoggedIn)
        return {QStringLiteral("cloud.fill"),
                QStringLiteral("云端远程控制: ") + userEmail + QStringLiteral(" (点击管理)"),
                Theme::SystemColor::green};
    return {QStringLiteral("cloud"), QStringLiteral("点击打开【远程云控台】登录/注册"),
            Theme::SystemColor::blue};
}
