#include "tests/support/sim_bus.h"

#include <QDirIterator>
#include <QFileInfo>

namespace testing_support {

int open_descriptors_to(const QString& device)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    int count = 0;
    QDirIterator descriptors(QStringLiteral("/proc/self/fd"), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (descriptors.hasNext()) {
        descriptors.next();
        if (descriptors.fileInfo().symLinkTarget() == target)
            ++count;
    }
    return count;
}

}  // namespace testing_support
