#pragma once
// A folder in which writing fails, for the tests of the file writers: a disk
// that fills midway, and a folder or a file system that refuses writing. Root
// writes through file permissions, so the faults are made so that they hold
// for root too (CI runs as root):
// - disk_full: a small tmpfs of its own, filled up to the room asked for, in a
//   private mount namespace of the calling thread (needs CAP_SYS_ADMIN);
// - file_size_limit: RLIMIT_FSIZE with SIGXFSZ ignored, so that a write
//   beyond the room fails with EFBIG (works everywhere, unprivileged too);
// - read_only_folder: the folder made 0555, and for root the capabilities that
//   override file permissions dropped from the calling thread while armed;
// - read_only_file_system: that tmpfs remounted read-only (EROFS; needs CAP_SYS_ADMIN).
// Linux only.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace testing_support {

enum class FileFault { disk_full, file_size_limit, read_only_folder, read_only_file_system };

QString file_fault_name(FileFault fault);

class FaultyFolder {
public:
    explicit FaultyFolder(FileFault fault);
    ~FaultyFolder();
    FaultyFolder(const FaultyFolder&) = delete;
    FaultyFolder& operator=(const FaultyFolder&) = delete;

    // Empty when the fault can be made here; otherwise why not (for QSKIP).
    QString unavailable() const { return unavailable_; }
    // The folder the writers write in; it exists and is empty at first.
    QString path() const { return path_; }
    QString file_path(const QString& name) const;

    // While it lives, the fault holds: writing more than `room` bytes of new
    // data in the folder fails (the room counts for the disk that fills and
    // the size limit; a tmpfs gives room by whole pages, rounded down).
    class Armed {
    public:
        ~Armed();
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;

    private:
        friend class FaultyFolder;
        explicit Armed(FaultyFolder& folder) : folder_(folder) {}
        FaultyFolder& folder_;
    };
    std::unique_ptr<Armed> arm(qint64 room = 0);

    // Names of the files in the folder, sorted (the filler of the full disk left out).
    QStringList file_names() const;

private:
    void disarm();

    FileFault fault_;
    QTemporaryDir base_;
    QString mount_point_;  // the tmpfs, when the fault has one
    QString path_;
    QString unavailable_;
    bool armed_ = false;
    // What arm() changed, put back by disarm().
    long long saved_size_limit_ = -1;
    bool size_limit_saved_ = false;
    void (*saved_sigxfsz_)(int) = nullptr;
    unsigned long long saved_capabilities_ = 0;
    bool capabilities_dropped_ = false;
};

}  // namespace testing_support
