// The relay's account endpoints. Refusals carry the relay's own text for the user.

export const TEXT_OFFLINE = '无法连接到服务器，请检查网络后重试';
const TEXT_UNREADABLE = '服务器应答无法识别';
const REQUEST_TIMEOUT_MS = 20000;

export class ApiError extends Error {
    constructor(message, status) {
        super(message);
        this.status = status;
    }
}

async function call(method, path, { body, token } = {}) {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = `Bearer ${token}`;
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
    let response;
    try {
        response = await fetch(path, {
            method,
            headers,
            body: body === undefined ? undefined : JSON.stringify(body),
            cache: 'no-store',
            signal: controller.signal,
        });
    } catch {
        throw new ApiError(TEXT_OFFLINE, 0);
    } finally {
        clearTimeout(timer);
    }
    let data = null;
    try {
        data = await response.json();
    } catch {
        /* handled below */
    }
    if (!response.ok) {
        const text =
            data && typeof data.error === 'string' && data.error
                ? data.error
                : `${TEXT_UNREADABLE} (${response.status})`;
        throw new ApiError(text, response.status);
    }
    if (!data || typeof data !== 'object') throw new ApiError(TEXT_UNREADABLE, response.status);
    return data;
}

// Resolves to {token, email}.
export async function signIn(kind, email, password) {
    const data = await call('POST', kind === 'register' ? '/api/auth/register' : '/api/auth/login', {
        body: { email, password },
    });
    if (typeof data.token !== 'string' || typeof data.email !== 'string') throw new ApiError(TEXT_UNREADABLE, 0);
    return { token: data.token, email: data.email };
}

export function signOut(token) {
    return call('POST', '/api/auth/logout', { token });
}

// "valid", "invalid" (the relay refuses the token) or "unknown" (the relay cannot be reached).
export async function checkToken(token) {
    try {
        await call('GET', '/api/device/status', { token });
        return 'valid';
    } catch (err) {
        return err.status === 401 ? 'invalid' : 'unknown';
    }
}
