// Systems without a folder watch of ours yet: the watch never vouches for quiet, so every pass
// looks at the folders itself.
#include "platform/unix/FolderWatch.h"

FolderWatch::FolderWatch() = default;

FolderWatch::~FolderWatch() = default;

void FolderWatch::clear() {}

void FolderWatch::add(const QString&) {}

bool FolderWatch::quietSinceLastLook() {
    return false;
}
