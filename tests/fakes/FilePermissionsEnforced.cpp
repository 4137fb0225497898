/*
 * Removes the file-permission-overriding capabilities from the calling thread's effective set
 * through raw capget/capset syscalls, and restores the saved effective words in the destructor
 * only if the drop was written.
 */
#include "fakes/FilePermissionsEnforced.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int overridingCapabilities[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

// Version 3 uses two 32-bit data words; pid 0 in the header means the calling thread.
bool readCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool writeCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

FilePermissionsEnforced::FilePermissionsEnforced() {
    __user_cap_data_struct data[2] = {};
    if (!readCapabilities(data))
        return;
    m_savedEffective[0] = data[0].effective;
    m_savedEffective[1] = data[1].effective;
    for (const int capability : overridingCapabilities)
        data[capability / 32].effective &= ~(1u << (capability % 32));
    m_changed = writeCapabilities(data);
}

FilePermissionsEnforced::~FilePermissionsEnforced() {
    __user_cap_data_struct data[2] = {};
    // Re-reads the current sets so that permitted and inheritable stay as they are now; only the
    // effective words go back.
    if (!m_changed || !readCapabilities(data))
        return;
    data[0].effective = m_savedEffective[0];
    data[1].effective = m_savedEffective[1];
    writeCapabilities(data);
}

void FilePermissionsEnforced::dropForPrograms() {
    for (const int capability : overridingCapabilities)
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
}
