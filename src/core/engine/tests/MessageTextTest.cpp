// Filling the texts: values in order, never searched again.

#include "engine/MessageText.h"
#include "engine/MessageTexts.h"

#include <gtest/gtest.h>

namespace {

using engine::filled;

TEST(MessageText, ValuesGoIntoTheMarksInOrder)
{
    EXPECT_EQ(filled(engine::text::kFileRenamed, {L"C:\\a.exe", L"C:\\a-0001.exe.virus"}),
              L"Processed malware's file from: [C:\\a.exe] to: [C:\\a-0001.exe.virus]");
    EXPECT_EQ(filled(engine::text::kMarkedPathNotScanned), engine::text::kMarkedPathNotScanned);
    // A name that holds a mark is not filled in turn; a mark left over stays.
    EXPECT_EQ(filled(L"[{}] [{}] [{}]", {L"{}", L"b"}), L"[{}] [b] [{}]");
    EXPECT_EQ(filled(L"{}{}", {L"x", L"y", L"z"}), L"xy");
    EXPECT_EQ(filled(L"{", {L"x"}), L"{");
}

} // namespace
