// Records in the circular buffer, and saving the buffer.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "trcsave.h"

namespace utlog {
namespace {

// The payload's pieces (part 1, part 2, dn, clid) read one after another.
struct PayloadCursor {
    const uint8_t* piece[4];
    uint32_t left[4];
    int at = 0;
    // Copies the next n bytes into out, moving on to the next piece whenever one runs out. A piece
    // of length zero is stepped over without a memcpy, so its pointer may be null. With lengths 5,
    // 0, 3, 0, a call for 7 bytes takes 5 from the first piece, skips the second and takes 2 from
    // the third; the next call goes on from there.
    void Take(uint8_t* out, uint32_t n) {
        while (n > 0 && at < 4) {
            const uint32_t k = left[at] < n ? left[at] : n;
            if (k) std::memcpy(out, piece[at], k);
            out += k;
            piece[at] += k;
            left[at] -= k;
            n -= k;
            if (left[at] == 0) ++at;
        }
    }
};

// PutRecord calls this while WriteRecord holds the buffer mutex, so the save behind it must not
// depend on taking that mutex again.
void WrapHook(void* context) {
    auto* r = static_cast<CRegistration*>(context);
    if (r->status && r->status->continuousSave) ContinuousSave(*r);
}

}  // namespace

// Splits one record over as many slots as it needs, each framed by a mark byte at both ends, and
// moves the write offset past them. It takes no lock: the caller must hold the buffer mutex,
// because offset, counter and slots change together. It returns false, with the buffer and status
// untouched, when a length or the whole record does not fit.
bool PutRecord(uint8_t* buffer, uint32_t size, Utlog_BufferStatus& status, const RecordArgs& a,
               void (*beforeWrap)(void*), void* context) {
    const std::size_t dnLength = a.dn ? std::strlen(a.dn) : 0;
    const std::size_t clidLength = a.clid ? std::strlen(a.clid) : 0;
    // A null data pointer counts as length zero whatever length came with it, so the header never
    // announces bytes that were not copied.
    const uint32_t length1 = a.data1 ? a.length1 : 0;
    const uint32_t length2 = a.data2 ? a.length2 : 0;
    // The header keeps each length in 16 bits.
    if (length1 > 0xFFFF || length2 > 0xFFFF || dnLength > 0xFFFF || clidLength > 0xFFFF) return false;
    // Only whole slots are used; a remainder at the end of the buffer stays unwritten.
    size -= size % UTLOG_SLOT_SIZE;
    const uint64_t total = uint64_t(sizeof(Utlog_RecordHeader)) + length1 + length2 + dnLength + clidLength;
    // Rounded up, with the record header counted as payload. The two mark bytes of each slot are
    // added in the next check.
    const uint64_t slots = (total + UTLOG_SLOT_PAYLOAD - 1) / UTLOG_SLOT_PAYLOAD;
    if (size < UTLOG_SLOT_SIZE || total + 2 * slots > size) return false;

    // The sum is made in 64 bits, so a counter at the 32-bit maximum does not overflow before the
    // modulus is applied. The new number goes back to the status only after the last slot is
    // filled.
    const uint32_t sequence = static_cast<uint32_t>((uint64_t(status.recordCounter) + 1) % UTLOG_SEQUENCE_MODULUS);
    platform::MilliTime now;
    platform::NowMilli(now);

    PayloadCursor cur{{static_cast<const uint8_t*>(a.data1), static_cast<const uint8_t*>(a.data2),
                       reinterpret_cast<const uint8_t*>(a.dn), reinterpret_cast<const uint8_t*>(a.clid)},
                      {length1, length2, static_cast<uint32_t>(dnLength), static_cast<uint32_t>(clidLength)}};
    uint32_t payloadLeft = static_cast<uint32_t>(total - sizeof(Utlog_RecordHeader));
    uint32_t offset = status.writeOffset;
    if (offset > size || offset % UTLOG_SLOT_SIZE != 0) offset = 0;  // never trust another writer blindly
    for (uint64_t i = 0; i < slots; ++i) {
        // An offset equal to size is a normal state: the previous record ended exactly at the end
        // of the buffer. The wrap is put off until a slot is really needed, and it can also fall
        // in the middle of a record.
        if (offset + UTLOG_SLOT_SIZE > size) {
            // The hook's save reads the offset from the status, so it has to be current here;
            // otherwise slots this record has already filled would be missing or out of order in
            // the file. The hook also has to run before offset 0 is overwritten, as that is the
            // oldest data.
            status.writeOffset = offset;
            if (beforeWrap) beforeWrap(context);
            offset = 0;
            status.wrapped = 1;
        }
        uint8_t* slot = buffer + offset;
        uint32_t take;
        if (i == 0) {
            slot[0] = UTLOG_MARK_FIRST;
            // Field by field into the slot: a header put together elsewhere
            // and copied whole would be read back in wider pieces than it
            // was written, which stalls the copy.
            auto* h = reinterpret_cast<Utlog_RecordHeader*>(slot + 1);
            h->length1 = static_cast<uint16_t>(length1);
            h->length2 = static_cast<uint16_t>(length2);
            h->sequence = sequence;
            h->kind = a.kind;
            h->tag1 = a.tag1;
            h->tag2 = a.tag2;
            h->time.time = now.time;
            h->time.millitm = now.millitm;
            h->time.timezone = now.timezone;
            h->time.dstflag = now.dstflag ? 1 : 0;
            h->time.reserved = 0;
            h->tag3 = a.tag3;
            h->appId = a.appId;
            h->dnLength = static_cast<uint16_t>(dnLength);
            h->clidLength = static_cast<uint16_t>(clidLength);
            h->tag4 = a.tag4;
            take = payloadLeft < UTLOG_FIRST_SLOT_PAYLOAD ? payloadLeft : UTLOG_FIRST_SLOT_PAYLOAD;
            cur.Take(slot + 1 + sizeof(Utlog_RecordHeader), take);
        } else {
            slot[0] = UTLOG_MARK_NEXT;
            take = payloadLeft < UTLOG_SLOT_PAYLOAD ? payloadLeft : UTLOG_SLOT_PAYLOAD;
            cur.Take(slot + 1, take);
        }
        payloadLeft -= take;
        // A reader can tell from the closing mark whether the record goes on in the following
        // slot.
        slot[UTLOG_SLOT_SIZE - 1] = i + 1 == slots ? UTLOG_MARK_LAST : UTLOG_MARK_MORE;
        offset += UTLOG_SLOT_SIZE;
    }
    status.writeOffset = offset;
    status.recordCounter = sequence;
    return true;
}

// Writes under the buffer mutex and then looks at the stop triggers. The result tells only whether
// the record went into the buffer; the triggers are checked even when it did not.
bool WriteRecord(CRegistration& r, const RecordArgs& a) {
    bool written = false;
    if (r.status) {
        platform::NamedMutexLock lock(r.mutex.get(), kMutexWaitMs);
        if (lock.held()) {
            // Another process of a shared buffer may have switched it on:
            // this process maps the buffer too, instead of losing records.
            if (!r.data && r.status->currentState != 0) ApplyState(r, r.status->currentState);
            // Tested again because ApplyState can fail to map the buffer and then leaves data
            // null.
            if (r.data) written = PutRecord(r.data, r.UsableSize(), *r.status, a, &WrapHook, &r);
        }
    }
    // Called after the lock's scope has ended, since a trigger action may take this same buffer
    // mutex to stop or save.
    CheckRecord(r, a, a.kind == UTLOG_KIND_TEXT ? static_cast<const char*>(a.data1) : nullptr);
    return written;
}

namespace {

uint32_t WriteBlock(const std::u16string& path, const std::vector<uint8_t>& block) {
    int error = 0;
    switch (WriteTraceFile(path, block, error)) {
        case SaveStatus::kOk:
            return 1;
        case SaveStatus::kNoSeparator:
            // This case sets no last error and prints nothing, unlike the two below.
            return 0;
        case SaveStatus::kCreateFailed:
            SetLastError(u"Error creating a file for saving.");
            std::fputs("invalid handle value for h_saveFile\n", stdout);
            return 0;
        case SaveStatus::kWriteFailed: {
            char text[128];
            std::snprintf(text, sizeof text, "FATAL I/O Error %ld I/O Context %lx.%lx\n", static_cast<long>(error),
                          static_cast<unsigned long>(error), 0ul);
            std::fputs(text, stdout);
            SetLastError(platform::ToUtf16(text));
            return 0;
        }
    }
    return 0;
}

}  // namespace

uint32_t SaveBlockTo(const std::u16string& path, const std::vector<uint8_t>& block) { return WriteBlock(path, block); }

// Takes no lock itself. RunAction and the wrap hook call it with the buffer mutex held, so that
// offset, wrapped flag and data belong together while they are copied.
uint32_t SaveOwn(CRegistration& r, const std::u16string& path) {
    if (!r.data || !r.status || !r.ctrl) {
        SetLastError(u"No Buffer to Save");
        return 0;
    }
    std::vector<uint8_t> block =
        SnapshotBuffer(r.ctrl->headerText, r.data, r.UsableSize(), r.status->writeOffset, r.status->wrapped);
    // Even an unused buffer gives a block with the file header in it, so an empty block can only
    // mean that memory ran out.
    if (block.empty()) {
        SetLastError(u"Could not allocate memory to copy buffer.");
        return 0;
    }
    return WriteBlock(path, block);
}

// Saves the buffer just before its oldest slots are overwritten. When the disk check refuses, it
// returns without using up a file number.
void ContinuousSave(CRegistration& r) {
    Utlog_BufferStatus* s = r.status;
    const std::u16string savePath = GetField(s->savePath, UTLOG_PATH_CHARS);
    uint64_t available = 0, total = 0;
    bool fixed = true;
    if (!QueryDisk(savePath, available, total, fixed)) return;
    if (!DiskAllowsSave(available, total, fixed, s->bufferSize)) return;
    // The parts are joined as they are, so savePath has to bring its own trailing separator. The
    // count is printed as a signed number: 0xFFFFFFFF appears as -1.
    const std::u16string name =
        savePath + r.FileName() + u"_" + platform::ToUtf16(std::to_string(static_cast<int32_t>(s->saveFileCount)));
    SaveOwn(r, name);
    // Counts on whatever SaveOwn returned, so a failed save leaves a gap in the numbers.
    s->saveFileCount += 1;
}

}  // namespace utlog
