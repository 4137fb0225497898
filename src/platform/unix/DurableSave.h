#pragma once

#include <QString>

#include <optional>

class QSaveFile;

// Finishes a save through QSaveFile so that the new contents are on the disk before they
// replace the old file. QSaveFile buffers: a full disk or a file-size limit may show only when
// the buffer is flushed, and commit() would then still put the short file in place. Here any
// error, at the flush or at the sync to disk, cancels the save and the previous file stays as
// it was. Call it after every write() returned its full length (a short write sets no error).
// None on success, else why the save failed.
std::optional<QString> commitDurably(QSaveFile& file);
