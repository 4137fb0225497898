#pragma once

#include "ui/Theme.h"

#include <QString>

// How the cloud account's state shows on the panel's two cloud controls.
struct CloudStatusLook {
    QString symbolName;
    QString text;
    Theme::SystemColor color;

    bool operator==(const CloudStatusLook&) const = default;
};

// The header's cloud button: green "在线" when logged in with the relay link up, orange
// "连接中" when logged in without it, blue "注册/登录云控台" when logged out.
CloudStatusLook cloudButtonLook(bool isLoggedIn, bool isWebSocketConnected);

// The footer's cloud link: the account's address in green when logged in, an invitation in
// blue otherwise.
CloudStatusLook cloudLinkLook(bool isLoggedIn, const QString& userEmail);
