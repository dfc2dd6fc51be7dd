#include "tests/support/file_faults.h"

#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support {

namespace {

constexpr const char* TMPFS_SIZE = "size=1m";
constexpr qint64 PAGE = 4096;

QString os_error(const char* call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

// The thread's own mount namespace, made once, whose mounts reach no other
// process. Empty when made; otherwise why it cannot be.
QString private_mount_namespace()
{
    static thread_local QString failure = [] {
        if (unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("no private mount namespace for a tmpfs (CAP_SYS_ADMIN needed), ") + os_error("unshare");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return os_error("mount --make-rprivate /");
        return QString();
    }();
    return failure;
}

// The capabilities that let root write through file permissions.
constexpr unsigned long long PERMISSION_OVERRIDES =
    (1ULL << CAP_DAC_OVERRIDE) | (1ULL << CAP_DAC_READ_SEARCH) | (1ULL << CAP_FOWNER);

bool thread_capabilities(unsigned long long* effective, unsigned long long* permitted, unsigned long long* inheritable)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    *effective = data[0].effective | static_cast<unsigned long long>(data[1].effective) << 32;
    *permitted = data[0].permitted | static_cast<unsigned long long>(data[1].permitted) << 32;
    *inheritable = data[0].inheritable | static_cast<unsigned long long>(data[1].inheritable) << 32;
    return true;
}

bool set_effective_capabilities(unsigned long long effective)
{
    unsigned long long current = 0, permitted = 0, inheritable = 0;
    if (!thread_capabilities(&current, &permitted, &inheritable))
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: this thread only
    __user_cap_data_struct data[2]{};
    for (int word = 0; word < 2; ++word) {
        data[word].effective = static_cast<__u32>(effective >> (32 * word));
        data[word].permitted = static_cast<__u32>(permitted >> (32 * word));
        data[word].inheritable = static_cast<__u32>(inheritable >> (32 * word));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// Fills the file system of `path` with the file `path` until it takes no
// more, then gives back `room` bytes, in whole pages.
void fill_disk(const QString& path, qint64 room)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0)
        qFatal("%s", qPrintable(os_error("open filler")));
    static const QByteArray block(64 * 1024, 'x');
    qint64 written = 0;
    for (;;) {
        const ssize_t result = ::write(descriptor, block.constData(), static_cast<size_t>(block.size()));
        if (result <= 0)
            break;
        written += result;
    }
    if (errno != ENOSPC)
        qFatal("%s", qPrintable(os_error("filling the tmpfs")));
    const qint64 pages = (written + PAGE - 1) / PAGE;
    if (::ftruncate(descriptor, std::max<qint64>(0, pages - room / PAGE) * PAGE) != 0)
        qFatal("%s", qPrintable(os_error("ftruncate filler")));
    ::close(descriptor);
}

const QString FILLER = QStringLiteral("filler");

}  // namespace

QString file_fault_name(FileFault fault)
{
    switch (fault) {
    case FileFault::disk_full:
        return QStringLiteral("disk full");
    case FileFault::file_size_limit:
        return QStringLiteral("file size limit");
    case FileFault::read_only_folder:
        return QStringLiteral("read-only folder");
    case FileFault::read_only_file_system:
        return QStringLiteral("read-only file system");
    }
    return QString();
}

FaultyFolder::FaultyFolder(FileFault fault) : fault_(fault)
{
    if (!base_.isValid())
        qFatal("no temporary folder");
    QString folder = base_.path();
    if (fault == FileFault::disk_full || fault == FileFault::read_only_file_system) {
        unavailable_ = private_mount_namespace();
        if (!unavailable_.isEmpty())
            return;
        mount_point_ = base_.filePath(QStringLiteral("tmpfs"));
        QDir().mkpath(mount_point_);
        if (mount("tmpfs", QFile::encodeName(mount_point_).constData(), "tmpfs", 0, TMPFS_SIZE) != 0) {
            unavailable_ = os_error("mount tmpfs");
            mount_point_.clear();
            return;
        }
        folder = mount_point_;
    }
    path_ = QDir(folder).filePath(QStringLiteral("data"));
    if (!QDir().mkpath(path_))
        qFatal("cannot make %s", qPrintable(path_));
}

FaultyFolder::~FaultyFolder()
{
    disarm();
    if (!mount_point_.isEmpty())
        umount2(QFile::encodeName(mount_point_).constData(), MNT_DETACH);
}

QString FaultyFolder::file_path(const QString& name) const
{
    return QDir(path_).filePath(name);
}

QStringList FaultyFolder::file_names() const
{
    return QDir(path_).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

std::unique_ptr<FaultyFolder::Armed> FaultyFolder::arm(qint64 room)
{
    if (!unavailable_.isEmpty() || armed_)
        qFatal("FaultyFolder: arming %s twice or where it is unavailable", qPrintable(file_fault_name(fault_)));
    const QByteArray folder = QFile::encodeName(path_);
    switch (fault_) {
    case FileFault::disk_full:
        fill_disk(QDir(mount_point_).filePath(FILLER), room);
        break;
    case FileFault::file_size_limit: {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        saved_size_limit_ = static_cast<long long>(limit.rlim_cur);
        size_limit_saved_ = true;
        saved_sigxfsz_ = std::signal(SIGXFSZ, SIG_IGN);
        limit.rlim_cur = static_cast<rlim_t>(room);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            qFatal("%s", qPrintable(os_error("setrlimit")));
        break;
    }
    case FileFault::read_only_folder:
        if (chmod(folder.constData(), 0555) != 0)
            qFatal("%s", qPrintable(os_error("chmod")));
        if (geteuid() == 0) {
            unsigned long long permitted = 0, inheritable = 0;
            if (!thread_capabilities(&saved_capabilities_, &permitted, &inheritable) ||
                !set_effective_capabilities(saved_capabilities_ & ~PERMISSION_OVERRIDES))
                qFatal("%s", qPrintable(os_error("capset")));
            capabilities_dropped_ = true;
        }
        break;
    case FileFault::read_only_file_system:
        if (mount("tmpfs", QFile::encodeName(mount_point_).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, TMPFS_SIZE) != 0)
            qFatal("%s", qPrintable(os_error("remount read-only")));
        break;
    }
    armed_ = true;
    return std::unique_ptr<Armed>(new Armed(*this));
}

FaultyFolder::Armed::~Armed()
{
    folder_.disarm();
}

void FaultyFolder::disarm()
{
    if (!armed_)
        return;
    armed_ = false;
    switch (fault_) {
    case FileFault::disk_full:
        QFile::remove(QDir(mount_point_).filePath(FILLER));
        break;
    case FileFault::file_size_limit:
        if (size_limit_saved_) {
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(saved_size_limit_);
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, saved_sigxfsz_);
            size_limit_saved_ = false;
        }
        break;
    case FileFault::read_only_folder:
        if (capabilities_dropped_) {
            set_effective_capabilities(saved_capabilities_);
            capabilities_dropped_ = false;
        }
        chmod(QFile::encodeName(path_).constData(), 0755);
        break;
    case FileFault::read_only_file_system:
        mount("tmpfs", QFile::encodeName(mount_point_).constData(), "tmpfs", MS_REMOUNT, TMPFS_SIZE);
        break;
    }
}

}  // namespace testing_support
