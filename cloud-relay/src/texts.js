'use strict';
// Every refusal the service gives, in one place: clients show these texts to the user as they are.
module.exports = Object.freeze({
    badRequest: '请求格式错误',
    badEmail: '邮箱格式不正确',
    passwordTooShort: '密码至少 6 位',
    passwordTooLong: '密码不能超过 1024 位',
    emailTaken: '该邮箱已注册',
    tooLarge: '请求内容过大',
    notJson: '请求内容必须是 JSON',
    tooManyRequests: '请求过于频繁，请稍后再试',
    badCredentials: '邮箱或密码错误',
    unauthorized: '未授权',
    notFound: '未找到',
    upgradeRequired: '请使用 WebSocket 连接',
    shuttingDown: '服务正在停止',
    methodNotAllowed: '方法不允许',
    busy: '服务器繁忙，请稍后再试',
    unavailable: '服务暂时不可用，请稍后再试',
    accountsFull: '服务器账户数量已达上限',
    tooManyConnections: '连接数已达上限',
    internal: '服务器内部错误',
});
