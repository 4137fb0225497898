/*
 * Wraps opendir and readdir for one folder: open() yields a listing only when the folder opens,
 * forEachEntry() walks its entries, and entryStamp() stats a name relative to the open folder's
 * descriptor, so the name is looked up in the folder that was listed.
 */
#include "platform/unix/DirectoryListing.h"

#include <QFile>

#include <dirent.h>

// Owns the DIR stream and closes it when destroyed, so a moved-from listing, whose handle is gone,
// closes nothing.
struct DirectoryListing::Handle {
    DIR* directory = nullptr;
    ~Handle() {
        if (directory)
            closedir(directory);
    }
};

std::optional<DirectoryListing> DirectoryListing::open(const QString& path) {
    DIR* directory = opendir(QFile::encodeName(path).constData());
    if (!directory)
        return std::nullopt;
    auto handle = std::make_unique<Handle>();
    handle->directory = directory;
    return DirectoryListing(std::move(handle));
}

DirectoryListing::DirectoryListing(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
DirectoryListing::DirectoryListing(DirectoryListing&&) noexcept = default;
DirectoryListing& DirectoryListing::operator=(DirectoryListing&&) noexcept = default;
DirectoryListing::~DirectoryListing() = default;

void DirectoryListing::forEachEntry(const std::function<void(const char* name)>& visit) const {
    // readdir advances the one stream, so a second call finds no entries left.
    while (const dirent* entry = readdir(m_handle->directory)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        visit(name);
    }
}

std::optional<FileStamp> DirectoryListing::entryStamp(const char* name) const {
    return FileStamp::ofEntry(dirfd(m_handle->directory), name);
}
