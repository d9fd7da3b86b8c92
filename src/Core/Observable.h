#pragma once

// The compare-then-notify step of observable fields:
//
//   if (assignIfChanged(m_loading, loading))
//       emit loadingChanged();

// Assigns `value` when it differs; true when the field really changed.
template<typename T>
bool assignIfChanged(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
