// SEI payloads that come with a raw frame: the host's lists are validated and copied while PutFrame
// runs, so that the host may free them when the call returns; the ancillary packets of a picture (VANC,
// UMID time and binary groups) are parsed into its AncillaryRecord. An invalid item is reported and
// skipped, never fatal.
#ifndef TV_LOOKAHEAD_USER_DATA_INTAKE_H
#define TV_LOOKAHEAD_USER_DATA_INTAKE_H

#include <cstdint>

#include "model/lookahead_record.h"
#include "model/printers.h"
#include "platform/allocator.h"
#include "tarvenholme/tarvenholme.h"

namespace tvh::__lib_inque__ {

inline constexpr int32_t kMaxVancPacketBytes = 5760;

// 1 for a valid item, else 0 after printing why.
int CheckUserData(const PrinterTable* printers, const UserDataItem* item);

// Copies the valid items of `source` into the list at `*head`, reusing its nodes and buffers; nodes
// beyond the copy are freed. 0, or 2 when memory ran out (what was copied stays).
int CopyUserData(const CExtAllacator& allocator, const PrinterTable* printers, UserDataItem** head,
                 const UserDataItem* source);

// Reads the ancillary packets of one copied item into `*record`, which is made on first use.
int ParseAncillaryUserData(const CExtAllacator& allocator, const PrinterTable* printers,
                           AncillaryRecord** record, const UserDataItem* item);

// Clears what a record holds from the picture before, keeping its packet buffer for reuse.
void ClearAncillaryRecord(AncillaryRecord* record);
void FreeAncillaryRecord(const CExtAllacator& allocator, AncillaryRecord** record);

// Frees a list, each node's data before the node; the head becomes null.
void FreeUserDataList(UserDataItem** head, const CExtAllacator& allocator);

// Marks every node of a list: 2 while it holds data for the current frame, 0 once the frame is released.
void SetUserDataState(UserDataItem* head, uint32_t state);

}  // namespace tvh::__lib_inque__

#endif  // TV_LOOKAHEAD_USER_DATA_INTAKE_H
