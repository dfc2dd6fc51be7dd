/*
 * Sorts a failure into a kind, and gives each kind its exit status and its word, through the one
 * table KINDS. failure_kind rethrows the captured exception and lets the first matching catch name
 * the kind. exit_status and failure_kind_name both look up the kind's row, so a new kind needs a
 * row here as well as its enumerator.
 */
#include "services/failure_kinds.h"

#include "core/file_errors.h"
#include "core/utils.h"
#include "protocol/modbus_errors.h"
#include "services/picture/text.h"
#include "services/profile/profile.h"

#include <iterator>

namespace services {

namespace {

struct KindRow {
    FailureKind kind;
    ExitStatus status;
    const char* name;
};

// Rows are matched by kind, so their order does not matter, except that "other" must stay last for
// row_of's fallback. exception_answer shares exit status 4 with invalid_answer but keeps its own
// name, and line_faults is named "line_not_in_order".
const KindRow KINDS[] = {
    {FailureKind::usage, EXIT_USAGE, "usage"},
    {FailureKind::no_answer, EXIT_NO_ANSWER, "no_answer"},
    {FailureKind::invalid_answer, EXIT_INVALID_ANSWER, "invalid_answer"},
    {FailureKind::exception_answer, EXIT_INVALID_ANSWER, "exception_answer"},
    {FailureKind::port, EXIT_PORT_ERROR, "port"},
    {FailureKind::file, EXIT_FILE_ERROR, "file"},
    {FailureKind::mismatch, EXIT_PROFILE_MISMATCH, "mismatch"},
    {FailureKind::not_ready, EXIT_NOT_READY, "not_ready"},
    {FailureKind::line_faults, EXIT_LINE_NOT_IN_ORDER, "line_not_in_order"},
    {FailureKind::interrupted, EXIT_INTERRUPTED, "interrupted"},
    {FailureKind::not_found, EXIT_NOT_FOUND, "not_found"},
    {FailureKind::other, EXIT_FAILURE_OTHER, "other"},
};

// Linear scan of twelve rows. A kind without a row gets the last row: "other", exit status 1.
const KindRow& row_of(FailureKind kind)
{
    for (const KindRow& row : KINDS) {
        if (row.kind == kind)
            return row;
    }
    return KINDS[std::size(KINDS) - 1];
}

}  // namespace

// The first handler whose type matches wins, so an exception type that derives from another listed
// type must stay above it. The three usage types all mean the request could not be put into
// registers or drawn, so nothing was sent.
FailureKind failure_kind(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const NoResponseError&) {
        return FailureKind::no_answer;
    } catch (const InvalidResponseError&) {
        return FailureKind::invalid_answer;
    } catch (const SlaveExceptionError&) {
        return FailureKind::exception_answer;
    } catch (const DisplayNotReadyError&) {
        return FailureKind::not_ready;
    } catch (const SerialPortError&) {
        return FailureKind::port;
    } catch (const RegisterValueError&) {
        return FailureKind::usage;
    } catch (const PictureTextError&) {
        return FailureKind::usage;
    } catch (const ResourceNameError&) {
        return FailureKind::usage;
    } catch (const FileError&) {
        return FailureKind::file;
    } catch (const ProfileMismatchError&) {
        return FailureKind::mismatch;
    } catch (...) {
        // Anything not listed ends here, including exceptions that do not derive from
        // std::exception.
        return FailureKind::other;
    }
}

int exit_status(FailureKind kind)
{
    return row_of(kind).status;
}

QString failure_kind_name(FailureKind kind)
{
    return QString::fromLatin1(row_of(kind).name);
}

}  // namespace services
