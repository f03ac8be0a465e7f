/*
 * Holds the registered device schemes and a time-limited cache of file information in one
 * process-wide state, and picks the file access for a path. Functions that use the state hold its
 * one mutex while they do so and hand out copies, so no caller keeps a reference into it. An
 * expired cache entry is dropped by the lookup that meets it, not by a timer.
 */
#include "fsengine.h"

#include <host/devices/localfileaccess.h>

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace Tarnix {

namespace {

struct CacheEntry
{
    FilePathInfo info;
    // Fixed on insertion: with a lifetime of 60 s, an entry stored at second 10 expires at second
    // 70, even if the lifetime is changed in between.
    QDeadlineTimer expiry;
};

struct EngineState
{
    QMutex mutex;
    QStringList schemes;
    QHash<FilePath, CacheEntry> cache;
    std::chrono::milliseconds lifetime = std::chrono::seconds(60);
};

EngineState &state()
{
    // Built on first use, which C++ makes thread-safe.
    static EngineState s;
    return s;
}

} // namespace

void FSEngine::registerDeviceScheme(QStringView scheme)
{
    EngineState &s = state();
    QMutexLocker lock(&s.mutex);
    for (const QString &known : std::as_const(s.schemes)) {
        if (scheme.compare(known, Qt::CaseInsensitive) == 0)
            return;
    }
    s.schemes.append(scheme.toString());
}

void FSEngine::unregisterDeviceScheme(QStringView scheme)
{
    EngineState &s = state();
    QMutexLocker lock(&s.mutex);
    s.schemes.removeIf(
        [scheme](const QString &known) { return scheme.compare(known, Qt::CaseInsensitive) == 0; });
}

QStringList FSEngine::registeredDeviceSchemes()
{
    EngineState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.schemes;
}

bool FSEngine::isRegisteredScheme(QStringView scheme)
{
    EngineState &s = state();
    QMutexLocker lock(&s.mutex);
    for (const QString &known : std::as_const(s.schemes)) {
        if (scheme.compare(known, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::shared_ptr<DeviceFileAccess> FSEngine::fileAccess(const FilePath &path)
{
    if (path.isLocal() || !path.nativePath().isEmpty())
        return LocalFileAccess::instance();
    // Called without the engine's mutex, which is not recursive, so a hook may use the engine
    // itself.
    const DeviceFileHooks &hooks = DeviceFileHooks::instance();
    return hooks.fileAccess ? hooks.fileAccess(path) : nullptr;
}

void FSEngine::cacheFileInfo(const FilePath &path, const FilePathInfo &info)
{
    // An empty path means the whole cache in invalidateFileInfoCache(), so it is no key here.
    if (path.isEmpty())
        return;
    EngineState &s = state();
    QMutexLocker lock(&s.mutex);
    s.cache.insert(path, CacheEntry {info, QDeadlineTimer(s.lifetime)});
}

std::optional<FilePathInfo> FSEngine::cachedFileInfo(const FilePath &path)
{
    EngineState &s = state();
    QMutexLocker lock(&s.mutex);
    const auto it = s.cache.find(path);
    if (it == s.cache.end())
        return std::nullopt;
    if (it->expiry.hasExpired()) {
        s.cache.erase(it);
        return std::nullopt;
    }
    return it->info;
}

void FSEngine::invalidateFileInfoCache(const FilePath &path)
{
    EngineState &s = state();
    QMutexLocker lock(&s.mutex);
    if (path.isEmpty()) {
        s.cache.clear();
        return;
    }
    // Scans the whole cache, because a hash does not keep the entries below a path together.
    s.cache.removeIf([&path](const QHash<FilePath, CacheEntry>::iterator &it) {
        return it.key().isSelfOrInside(path);
    });
}

void FSEngine::setFileInfoCacheLifetime(std::chrono::milliseconds lifetime)
{
    EngineState &s = state();
    QMutexLocker lock(&s.mutex);
    s.lifetime = lifetime;
}

std::chrono::milliseconds FSEngine::fileInfoCacheLifetime()
{
    EngineState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.lifetime;
}

} // namespace Tarnix
