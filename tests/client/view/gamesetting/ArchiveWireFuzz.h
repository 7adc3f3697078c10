// Fuzz body for the cloud-save replies the in-game dialogs read: one input
// is read as a list reply (parseSaveVerList), its object's "auto_list" as a
// save list (parseChildList) and as a manual-save reply's "data"
// (readManualSave). It aborts on a broken property; memory faults are the
// sanitizers' to catch.
#pragma once

#include <cstddef>
#include <cstdint>

void FuzzArchiveReplies(const uint8_t* data, size_t size);
