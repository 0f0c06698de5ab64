#include "acquisition/sinks/csvoutput.h"
#include "acquisition/sinks/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sinks {

namespace {

std::string SystemError(int error) {
    return std::strerror(error);
}

} // namespace

TCsvOutput::~TCsvOutput() {
    Close();
}

TCsvOutput::OpenResult TCsvOutput::Open(const std::string &path, const std::string &header,
                                        bool sync, std::string &message, long long &cutBytes) {
    Close();
    cutBytes = 0;
    Last.clear();
    Sync = sync;
    Path = path.empty() ? RecorderMsg::tr("стандартный вывод") : path;
    if (path.empty()) {
        Fd = STDOUT_FILENO;
        OwnFd = false;
    } else {
        Fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (Fd < 0) {
            message =
                Say(RecorderMsg::tr("не могу открыть файл «%1»: %2"), {path, SystemError(errno)});
            return OpenResult::Failed;
        }
        OwnFd = true;
    }
    struct stat info {};
    Regular = ::fstat(Fd, &info) == 0 && S_ISREG(info.st_mode);
    // Standard output may be a file too; rows then go where its offset is.
    const off_t position = Regular ? ::lseek(Fd, 0, SEEK_CUR) : -1;
    Regular = Regular && position >= 0;
    Size = Regular ? static_cast<long long>(OwnFd ? info.st_size : position) : 0;
    if (OwnFd && Regular && Size > 0) {
        std::string first(header.size(), '\0');
        const ssize_t n = ::pread(Fd, first.data(), first.size(), 0);
        // A header torn itself is this header's beginning: the file gets it anew.
        const bool tornHeader = n >= 0 && n == Size && n < static_cast<ssize_t>(header.size()) &&
                                header.compare(0, static_cast<std::size_t>(n), first, 0,
                                               static_cast<std::size_t>(n)) == 0;
        if (!tornHeader && (n != static_cast<ssize_t>(header.size()) || first != header)) {
            message = Say(RecorderMsg::tr("файл «%1» уже содержит другие столбцы; укажите другой "
                                          "файл или те же каналы и --stats, что и в нём"),
                          {path});
            Close();
            return OpenResult::OtherColumns;
        }
        if (!MendTail(cutBytes, message)) {
            Close();
            return OpenResult::Failed;
        }
        if (Size > 0)
            return OpenResult::Ok;
    }
    if (!Write(header, message)) {
        Close();
        return OpenResult::Failed;
    }
    return OpenResult::Ok;
}

bool TCsvOutput::Write(std::string_view text, std::string &message) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(Fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            PipeClosed = error == EPIPE;
            // What went out of this row is taken back, so the file ends in a whole row.
            message =
                Regular && done > 0 && !TakeBack(done)
                    ? Say(RecorderMsg::tr("не могу записать в %1: %2; последняя строка "
                                          "файла может быть неполной"),
                          {Path, SystemError(error)})
                    : Say(RecorderMsg::tr("не могу записать в %1: %2"), {Path, SystemError(error)});
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (Sync && ::fdatasync(Fd) != 0 && errno != EINVAL && errno != EROFS) {
        message =
            Say(RecorderMsg::tr("не могу сбросить на диск %1: %2"), {Path, SystemError(errno)});
        return false;
    }
    Size += static_cast<long long>(text.size());
    return true;
}

bool TCsvOutput::TakeBack(std::size_t written) {
    // Only a row that ends the file is cut off; the offset goes back with it.
    const off_t end = ::lseek(Fd, 0, SEEK_CUR);
    if (end != static_cast<off_t>(Size + static_cast<long long>(written)))
        return false;
    return ::ftruncate(Fd, static_cast<off_t>(Size)) == 0 &&
           ::lseek(Fd, static_cast<off_t>(Size), SEEK_SET) >= 0;
}

bool TCsvOutput::MendTail(long long &cutBytes, std::string &message) {
    // Backwards a piece at a time to the last CRLF: a row is a few kilobytes at most.
    std::string piece;
    long long end = Size;
    long long keep = 0; // bytes up to and with the last CRLF
    bool found = false;
    std::string tail; // the bytes after the CRLF before the last one, for the last line
    while (end > 0 && !found) {
        const long long from = std::max(0LL, end - 65536);
        piece.resize(static_cast<std::size_t>(end - from));
        if (::pread(Fd, piece.data(), piece.size(), from) != static_cast<ssize_t>(piece.size())) {
            message = Say(RecorderMsg::tr("не могу прочитать %1: %2"), {Path, SystemError(errno)});
            return false;
        }
        tail.insert(0, piece);
        // A CR ending a piece may pair with the LF that began the one after it.
        for (std::size_t i = tail.size(); i-- > 1;) {
            if (tail[i] == '\n' && tail[i - 1] == '\r') {
                keep = from + static_cast<long long>(i) + 1;
                found = true;
                break;
            }
        }
        end = from;
    }
    if (keep != Size) {
        if (::ftruncate(Fd, static_cast<off_t>(keep)) != 0) {
            message = Say(RecorderMsg::tr("не могу отрезать неполную последнюю строку %1: %2"),
                          {Path, SystemError(errno)});
            return false;
        }
        cutBytes = Size - keep;
        Size = keep;
    }
    if (Size == 0)
        return true;
    // The last whole line: between the CRLF before it and its own.
    std::string line;
    long long at = Size - 2;
    while (at > 0) {
        const long long from = std::max(0LL, at - 65536);
        piece.resize(static_cast<std::size_t>(at - from));
        if (::pread(Fd, piece.data(), piece.size(), from) != static_cast<ssize_t>(piece.size()))
            break;
        line.insert(0, piece);
        const std::size_t lf = line.rfind('\n');
        if (lf != std::string::npos) {
            line.erase(0, lf + 1);
            break;
        }
        at = from;
    }
    Last = line;
    return true;
}

void TCsvOutput::Close() {
    if (OwnFd && Fd >= 0)
        ::close(Fd);
    Fd = -1;
    OwnFd = false;
}

} // namespace sinks
