// How the host reaches the files of a device. Devices hand one out through their file-access
// factory; the base answers that it can do nothing, so that a device without real file access
// fails clearly instead of touching local files.
#pragma once

#include <host/process/environment.h>
#include <host/paths/filepath.h>
#include <host/paths/fsengine.h>
#include <host/result.h>
#include <host/tarnixhost_global.h>

namespace Tarnix {

class TARNIX_HOST_EXPORT DeviceFileAccess
{
public:
    DeviceFileAccess();
    virtual ~DeviceFileAccess();

    DeviceFileAccess(const DeviceFileAccess &) = delete;
    DeviceFileAccess &operator=(const DeviceFileAccess &) = delete;

    // Whether the file exists; false when that cannot be told.
    virtual bool exists(const FilePath &filePath) const;
    // A file that exists, is no directory and may be run by its owner.
    virtual bool isExecutableFile(const FilePath &filePath) const;
    virtual Result<FileInfo> fileInfo(const FilePath &filePath) const;
    // The environment that programs on the device start with.
    virtual Result<Environment> deviceEnvironment() const;

protected:
    // The error of an operation that this file access cannot do.
    static ResultError notSupported(const FilePath &filePath);
};

} // namespace Tarnix
