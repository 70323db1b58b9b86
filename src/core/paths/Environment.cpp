/*
 * Tells whether text holds at least two percent signs, as "%A%" does and "50%" does not.
 */
#include "paths/Environment.h"

bool hasExpandableReference(const std::wstring& text)
{
    const auto first = text.find(L'%');
    return first != std::wstring::npos && text.rfind(L'%') != first;
}
