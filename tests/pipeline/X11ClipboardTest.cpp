/*
 * Starts a private Xvfb server and, for each kind of clipboard owner the helper header can play,
 * reads the clipboard with readX11ClipboardText under a byte cap and a patience. Each case checks
 * both the result and how many INCR pieces the reader asked for. An owner is built per case, so
 * each takes the clipboard afresh, and its destructor stops its serving thread before the next one
 * starts. A last owner holds PRIMARY to show that the selection and the clipboard are read apart.
 */
#include "pipeline/X11Clipboard.h"

#include "pipeline/X11ClipboardOwner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <optional>
#include <string>

namespace vl {
// A failure names the kind and the size, not 40 bytes of the object.
void PrintTo(const ClipboardText& read, std::ostream* out)
{
    *out << "{kind " << static_cast<int>(read.kind) << ", " << read.text.size() << " bytes}";
}
} // namespace vl

using namespace vl;
using vl::test::ClipboardOwner;
using vl::test::XServer;

TEST(X11Clipboard, TheSizeIsKnownBeforeTheTextIsFetched)
{
    XServer server;
    if (server.name().empty())
        GTEST_SKIP() << "no Xvfb to run an X server";

    // With no owner yet, a read must come back equal to a default ClipboardText.
    EXPECT_EQ(readX11ClipboardText(1000, server.name().c_str()), ClipboardText{}) << "nobody owns the clipboard";
    using namespace std::chrono_literals;

    // 307200 bytes of 'x' with a letter every 97 bytes. Sent in 64 KiB pieces, that is five pieces
    // with data plus the empty closing one, which is where the limit of 6 below comes from.
    std::string large(300 * 1024, 'x');
    for (std::size_t i = 0; i < large.size(); i += 97)
        large[i] = static_cast<char>('a' + i % 26);
    using Kind = ClipboardText::Kind;
    struct Case {
        const char* name;
        ClipboardOwner::Offer offer;
        std::size_t cap;
        ClipboardText expected;
        // Counted by the owner's nextPiece, one per deletion of the requestor's property after the
        // INCR announcement.
        int maxPiecesAsked; // how many pieces the reading may have asked for
        std::chrono::milliseconds patience = 30s;
    };
    // With no announced size, the owner writes an INCR property of zero items.
    const ClipboardOwner::Offer unannounced{.text = large, .unannounced = true};
    const ClipboardOwner::Offer unannouncedEmpty{.text = "", .unannounced = true};
    // One byte every 50 ms: each piece comes well within the patience, the whole never.
    const ClipboardOwner::Offer drip{
        .text = std::string(200, 'd'), .announced = 200u, .pieceBytes = 1, .pieceDelay = 50ms};
    // The owner answers a UTF8_STRING request with 32-bit INTEGER items, so the reader must report
    // notText.
    const ClipboardOwner::Offer integer{.text = "1234", .answerType = "INTEGER"};
    // No SelectionNotify ever comes, so only the 300 ms patience ends the read.
    const ClipboardOwner::Offer silent{.text = "never handed over", .silent = true};
    const ClipboardOwner::Offer selected{.text = "selected words", .primary = true};
    // For the understated case, the reader holds 131072 bytes after two 64 KiB pieces, already
    // past the 102400-byte cap, so it must stop long before the text's five pieces.
    const Case cases[] = {
        {"a small text, whole", {"{\"frames\": []}", std::nullopt, false}, 1000, {Kind::text, "{\"frames\": []}"}, 0},
        {"one byte over the cap, whole", {std::string(1001, 'x'), std::nullopt, false}, 1000, {Kind::tooLarge, {}}, 0},
        {"in pieces, within the cap", {large, std::uint32_t(large.size()), false}, 1 << 20, {Kind::text, large}, 6},
        {"announcing 300 MB in pieces: not one piece is asked for",
         {"", std::uint32_t(300u << 20), false}, 8u << 20, {Kind::tooLarge, {}}, 0},
        {"pieces that pass an understated announcement stop at the cap",
         {large, 10u, false}, 100 * 1024, {Kind::tooLarge, {}}, 3},
        {"Latin-1 only, taken as UTF-8", {"caf\xE9", std::nullopt, true}, 1000, {Kind::text, "caf\xC3\xA9"}, 0},
        {"in pieces announcing no size, within the cap", unannounced, 1 << 20, {Kind::text, large}, 6},
        {"in pieces announcing no size, past the cap", unannounced, 100 * 1024, {Kind::tooLarge, {}}, 3},
        {"in pieces announcing no size, empty", unannouncedEmpty, 1000, {Kind::none, {}}, 1},
        {"a byte now and then, slower than one deadline for all", drip, 1000, {Kind::unanswered, {}}, 200, 500ms},
        {"an answer that is no text", integer, 1000, {Kind::notText, {}}, 0},
        {"an owner that never answers", silent, 1000, {Kind::unanswered, {}}, 0, 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's owner was destroyed at the end of its iteration, so this one takes
        // the clipboard over.
        ClipboardOwner owner(server.name(), c.offer);
        ASSERT_TRUE(owner.owned());
        EXPECT_EQ(readX11ClipboardText(c.cap, server.name().c_str(), c.patience), c.expected);
        // This must come after the read: piecesAskedInAll stops the serving thread and drains the
        // remaining events itself.
        EXPECT_LE(owner.piecesAskedInAll(), c.maxPiecesAsked);
    }

    // The middle button's selection is read the same way.
    ClipboardOwner owner(server.name(), selected);
    ASSERT_TRUE(owner.owned());
    EXPECT_EQ(readX11ClipboardText(1000, server.name().c_str(), 30s, ClipboardSelection::primary),
              (ClipboardText{Kind::text, "selected words"}));
    // The last case's owner disconnected at the end of the loop, and this owner holds only
    // PRIMARY.
    EXPECT_EQ(readX11ClipboardText(1000, server.name().c_str(), 30s), ClipboardText{})
        << "the clipboard is not the selection";
}
