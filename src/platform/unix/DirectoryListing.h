#pragma once

#include "platform/unix/FileStamp.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One open folder whose entries are read once, in the order the file system lists them. The
// names are the raw bytes of the file system; decode them with QFile::decodeName.
class DirectoryListing {
public:
    // None when the folder cannot be opened.
    static std::optional<DirectoryListing> open(const QString& path);

    DirectoryListing(DirectoryListing&&) noexcept;
    DirectoryListing& operator=(DirectoryListing&&) noexcept;
    ~DirectoryListing();

    // Calls `visit` with each entry's name, "." and ".." left out.
    void forEachEntry(const std::function<void(const char* name)>& visit) const;

    // The stamp of an entry of this folder: the link itself, not what it points to.
    std::optional<FileStamp> entryStamp(const char* name) const;

private:
    struct Handle;
    explicit DirectoryListing(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> m_handle;
};
