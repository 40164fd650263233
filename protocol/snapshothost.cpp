/*
 * Answers protocol routines from a stored selection and passes their display changes to optional
 * hooks, which run synchronously on the calling thread. The cancel flag is a separate atomic, so
 * it can be set while a routine polls it.
 */
#include "protocol/snapshothost.h"

#include "protocol/targetlink.h"

#include <utility>

namespace protocol {

SnapshotHost::SnapshotHost(HostSelection selection) : selection_(std::move(selection))
{
}

int SnapshotHost::DeviceTypeCode() const
{
    return selection_.typeCode;
}

std::string SnapshotHost::FamilyText() const
{
    return selection_.familyText;
}

std::string SnapshotHost::OscillatorText() const
{
    return selection_.oscillatorText;
}

std::string SnapshotHost::RateText() const
{
    return selection_.rateText;
}

void SnapshotHost::SetRateIndex(int index)
{
    // The stored text changes before the hook runs, so index 2 makes RateText() return "9600" even
    // without a hook; an index outside the list keeps the old text but still reaches the hook.
    const auto& items = RateListItems();
    if (index >= 0 && index < static_cast<int>(items.size()))
        selection_.rateText = items[static_cast<std::size_t>(index)];
    if (onRateIndex)
        onRateIndex(index);
}

void SnapshotHost::ShowLinkGood()
{
    if (onLinkGood)
        onLinkGood();
}

void SnapshotHost::ShowLinkFailed()
{
    if (onLinkFailed)
        onLinkFailed();
}

bool SnapshotHost::AbortRequested() const
{
    return abort_.load();
}

void SnapshotHost::SetAbortRequested(bool on)
{
    abort_.store(on);
}

void SnapshotHost::ProcessMessages()
{
    if (onProcessMessages)
        onProcessMessages();
}

} // namespace protocol
