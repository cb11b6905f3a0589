// Synthetic input through the XTEST extension: fake motion, button and key events that
// the server handles as if they came from the core devices.
#include "platform/InputSynthesizer.h"
#include "platform/linux/Xcb.h"

#include <QHash>
#include <QStringList>

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <vector>

namespace ombrix::platform {

namespace {

using xcb::Connection;

// An empty column of the keyboard map holds this value, so a row made of nothing else marks a key
// code as free.
constexpr xcb_keysym_t kNoSymbol = 0;
constexpr xcb_keysym_t kShiftL = 0xffe1;
constexpr xcb_keysym_t kControlL = 0xffe3;
constexpr xcb_keysym_t kAltL = 0xffe9;
constexpr xcb_keysym_t kSuperL = 0xffeb;
constexpr xcb_keysym_t kReturn = 0xff0d;
constexpr xcb_keysym_t kTab = 0xff09;

// The keysyms of named keys, by lower-cased name.
const QHash<QString, xcb_keysym_t> &namedKeys()
{
    // Built on the first call and kept from then on. The keys must be lower case, because
    // keysymOfName lowers a name before it looks it up.
    static const QHash<QString, xcb_keysym_t> keys = [] {
        QHash<QString, xcb_keysym_t> k {
            { QStringLiteral("return"), kReturn },
            { QStringLiteral("enter"), kReturn },
            { QStringLiteral("tab"), kTab },
            { QStringLiteral("escape"), 0xff1b },
            { QStringLiteral("esc"), 0xff1b },
            { QStringLiteral("backspace"), 0xff08 },
            { QStringLiteral("delete"), 0xffff },
            { QStringLiteral("del"), 0xffff },
            { QStringLiteral("insert"), 0xff63 },
            { QStringLiteral("home"), 0xff50 },
            { QStringLiteral("end"), 0xff57 },
            { QStringLiteral("page_up"), 0xff55 },
            { QStringLiteral("pageup"), 0xff55 },
            { QStringLiteral("prior"), 0xff55 },
            { QStringLiteral("page_down"), 0xff56 },
            { QStringLiteral("pagedown"), 0xff56 },
            { QStringLiteral("next"), 0xff56 },
            { QStringLiteral("left"), 0xff51 },
            { QStringLiteral("up"), 0xff52 },
            { QStringLiteral("right"), 0xff53 },
            { QStringLiteral("down"), 0xff54 },
            { QStringLiteral("space"), 0x20 },
            { QStringLiteral("menu"), 0xff67 },
            { QStringLiteral("shift"), kShiftL },
            { QStringLiteral("ctrl"), kControlL },
            { QStringLiteral("control"), kControlL },
            { QStringLiteral("alt"), kAltL },
            { QStringLiteral("super"), kSuperL },
            { QStringLiteral("meta"), kSuperL },
            { QStringLiteral("cmd"), kSuperL },
        };
        // The function keysyms are consecutive: f1 gives 0xffbe + 0 and f24 gives 0xffbe + 23 =
        // 0xffd5.
        for (int i = 1; i <= 24; ++i)
            k.insert(QStringLiteral("f%1").arg(i), xcb_keysym_t(0xffbe + i - 1));
        return k;
    }();
    return keys;
}

// Only the left-hand keysyms count, which are the ones the modifier names in namedKeys map to.
bool isModifier(xcb_keysym_t keysym)
{
    return keysym == kShiftL || keysym == kControlL || keysym == kAltL || keysym == kSuperL;
}

// The keysym of one character: Latin-1 characters are their own keysym, others the
// Unicode keysym range.
xcb_keysym_t keysymOfCharacter(char32_t c)
{
    // Line ends and tabs are below 0x20 and have no character keysym, so they become the keys that
    // produce them.
    if (c == U'\n' || c == U'\r')
        return kReturn;
    if (c == U'\t')
        return kTab;
    // For example, é (U+00E9) stays 0xe9, while € (U+20AC) falls through and becomes 0x010020ac.
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
        return xcb_keysym_t(c);
    return xcb_keysym_t(0x01000000 | c);
}

// The keysym a key name stands for: a named key, one character, or nothing.
std::optional<xcb_keysym_t> keysymOfName(const QString &name)
{
    const auto named = namedKeys().constFind(name.toLower());
    if (named != namedKeys().constEnd())
        return *named;
    // Counting code points rather than UTF-16 units lets a character outside the basic plane pass
    // as one. The original name is used here, not the lowered one, so "A" and "a" give different
    // keysyms.
    const QList<uint> characters = name.toUcs4();
    if (characters.size() == 1 && characters.first() >= 0x20)
        return keysymOfCharacter(char32_t(characters.first()));
    return std::nullopt;
}

// Turns characters and key names into keysyms, keysyms into key codes, and key codes into XTEST
// events. A keysym that the keyboard lacks is typed through one spare key code, which is remapped
// whenever another such keysym is needed and emptied again on destruction.
class X11InputSynthesizer final : public InputSynthesizer {
public:
    // The connection must not be null: the initializers read it straight away, each using the
    // member set before it.
    explicit X11InputSynthesizer(std::shared_ptr<Connection> connection)
        : m_connection(std::move(connection))
        , m_c(m_connection->get())
        , m_symbols(xcb_key_symbols_alloc(m_c))
    {
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        m_minKeycode = setup->min_keycode;
        m_maxKeycode = setup->max_keycode;
    }
    ~X11InputSynthesizer() override
    {
        // The keyboard map belongs to the server and would keep the borrowed mapping after this
        // client is gone. The request is only queued, so the flush has to follow it.
        releaseSpareKey();
        xcb_flush(m_c);
        xcb_key_symbols_free(m_symbols);
    }

    void movePointer(QPoint root) override
    {
        // A detail of 0 makes the motion absolute, and naming the root window makes the
        // coordinates relative to that root.
        xcb_test_fake_input(
            m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_connection->root(), int16_t(root.x()), int16_t(root.y()), 0);
        xcb_flush(m_c);
    }
    void pressButton(int button) override { fake(XCB_BUTTON_PRESS, uint8_t(button)); }
    void releaseButton(int button) override { fake(XCB_BUTTON_RELEASE, uint8_t(button)); }

    void sendKeys(const QString &chord) override
    {
        const QStringList parts = chord.split(QLatin1Char('+'));
        // "ctrl++" names the plus key.
        QStringList names;
        // Two empty parts in a row come from a literal plus. "ctrl++" splits into "ctrl", "" and
        // "", which gives the names "ctrl" and "+"; a lone "+" splits into two empty parts and
        // gives "+".
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (parts[i].isEmpty() && i + 1 < parts.size() && parts[i + 1].isEmpty()) {
                names.append(QStringLiteral("+"));
                ++i;
            } else {
                names.append(parts[i].trimmed());
            }
        }
        std::vector<xcb_keysym_t> modifiers;
        std::optional<xcb_keysym_t> key;
        for (qsizetype i = 0; i < names.size(); ++i) {
            // An empty name is an unknown key, so "", "ctrl+" and "+a" all throw. As split returns
            // at least one part, key is set once this loop ends without throwing.
            const std::optional<xcb_keysym_t> keysym = names[i].isEmpty() ? std::nullopt : keysymOfName(names[i]);
            if (!keysym)
                throw InputError(
                    InputErrorKind::unknownKey, QStringLiteral("unknown key “%1” in “%2”").arg(names[i], chord));
            // Every name but the last must be a modifier. The last may be any key, so "shift"
            // alone taps the shift key.
            if (i + 1 < names.size()) {
                if (!isModifier(*keysym))
                    throw InputError(InputErrorKind::unknownKey,
                        QStringLiteral("“%1” in “%2” is not a modifier (shift, ctrl, alt or super)")
                            .arg(names[i], chord));
                modifiers.push_back(*keysym);
            } else {
                key = keysym;
            }
        }
        std::vector<xcb_keycode_t> held;
        // All modifiers are resolved before the first is pressed, so one that the keyboard lacks
        // throws while nothing is held down.
        for (xcb_keysym_t modifier : modifiers) {
            const xcb_keycode_t code = keycodeOf(modifier).first;
            if (code == 0)
                throw InputError(
                    InputErrorKind::unknownKey, QStringLiteral("the keyboard has no key for “%1”").arg(chord));
            held.push_back(code);
        }
        for (xcb_keycode_t code : held)
            fake(XCB_KEY_PRESS, code);
        // With modifiers held, tap adds no shift of its own: "ctrl+A" presses the same keys as
        // "ctrl+a", and shift has to be named to take part.
        tap(*key, !modifiers.empty());
        // Released in reverse order, so that the first modifier pressed is the last to go up.
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            fake(XCB_KEY_RELEASE, *it);
        xcb_flush(m_c);
    }

    void typeText(const QString &text) override
    {
        // Each character is sent before the next is looked up, so when tap throws, the ones before
        // it have already been typed.
        for (uint c : text.toUcs4())
            tap(keysymOfCharacter(char32_t(c)), false);
        xcb_flush(m_c);
    }

    void flush() override
    {
        // A round trip: every request before it has been carried out when it returns.
        xcb::reply(m_c, xcb_get_input_focus_reply, xcb_get_input_focus(m_c));
        m_connection->drainEvents();
    }

    std::optional<QPoint> pointerPosition() override
    {
        const auto r = xcb::reply(m_c, xcb_query_pointer_reply, xcb_query_pointer(m_c, m_connection->root()));
        if (!r)
            return std::nullopt;
        return QPoint(r->root_x, r->root_y);
    }

private:
    void fake(uint8_t type, uint8_t detail)
    {
        // The time argument is a delay in XTEST, and XCB_CURRENT_TIME is 0, so the event is
        // carried out at once.
        xcb_test_fake_input(m_c, type, detail, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

    // The key code of `keysym` and whether it needs shift (it sits in the second column).
    std::pair<xcb_keycode_t, bool> keycodeOf(xcb_keysym_t keysym)
    {
        // The result is a list of key codes ended by XCB_NO_SYMBOL, or null when no key has the
        // keysym. Both null and an empty list give code 0, which is not a valid key code.
        xcb::Reply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(m_symbols, keysym));
        if (!codes || codes.get()[0] == XCB_NO_SYMBOL)
            return { 0, false };
        // The unshifted column is searched over all the codes first, so a key that needs no shift
        // wins over one that does.
        for (const xcb_keycode_t *code = codes.get(); *code != XCB_NO_SYMBOL; ++code) {
            if (xcb_key_symbols_get_keysym(m_symbols, *code, 0) == keysym)
                return { *code, false };
        }
        for (const xcb_keycode_t *code = codes.get(); *code != XCB_NO_SYMBOL; ++code) {
            if (xcb_key_symbols_get_keysym(m_symbols, *code, 1) == keysym)
                return { *code, true };
        }
        return { codes.get()[0], false };
    }

    // Presses and releases the key of `keysym`, with shift when it needs it and
    // `plain` is false.
    void tap(xcb_keysym_t keysym, bool modified)
    {
        auto [code, shifted] = keycodeOf(keysym);
        // The spare key carries the keysym in every column, so shift is not needed for it.
        if (code == 0) {
            code = spareKeyFor(keysym);
            shifted = false;
        }
        // Masking off the top byte turns a Unicode keysym back into its code point: 0x010020ac is
        // reported as U+20AC.
        if (code == 0)
            throw InputError(InputErrorKind::unknownKey,
                QStringLiteral("no key code is free to type U+%1")
                    .arg(QString::number(keysym & 0xffffff, 16).toUpper()));
        // Shift is pressed only around this one key. On a US layout "A" becomes shift down, a
        // down, a up, shift up, while "a" is just the middle two.
        const xcb_keycode_t shift = shifted && !modified ? keycodeOf(kShiftL).first : 0;
        if (shift)
            fake(XCB_KEY_PRESS, shift);
        fake(XCB_KEY_PRESS, code);
        fake(XCB_KEY_RELEASE, code);
        if (shift)
            fake(XCB_KEY_RELEASE, shift);
    }

    // A key code that has no keysym in the map, now mapped to `keysym` alone.
    xcb_keycode_t spareKeyFor(xcb_keysym_t keysym)
    {
        // The search runs until it finds a free code, which then serves for the life of the
        // object. A result of 0 means that the map could not be read or has no free row, and tap
        // turns it into an error.
        if (m_spare == 0) {
            const auto mapping = xcb::reply(m_c, xcb_get_keyboard_mapping_reply,
                xcb_get_keyboard_mapping(m_c, m_minKeycode, uint8_t(m_maxKeycode - m_minKeycode + 1)));
            if (!mapping)
                return 0;
            const int perCode = mapping->keysyms_per_keycode;
            const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
            // Rows start at the lowest key code, hence the subtraction: with a minimum of 8 and 7
            // keysyms per code, code 255 starts at index 247 * 7 = 1729.
            for (int code = m_maxKeycode; code >= m_minKeycode; --code) {
                const xcb_keysym_t *row = syms + (code - m_minKeycode) * perCode;
                if (std::all_of(row, row + perCode, [](xcb_keysym_t s) { return s == kNoSymbol; })) {
                    m_spare = xcb_keycode_t(code);
                    m_perCode = uint8_t(perCode);
                    break;
                }
            }
            if (m_spare == 0)
                return 0;
        }
        // Repeating a character costs no new mapping: "€€" remaps once, while "€→€" remaps three
        // times. m_symbols is not refreshed here, so keycodeOf does not learn of the spare key and
        // tap comes back to this check each time.
        if (m_spareKeysym != keysym) {
            // Filling every column makes the key give this keysym whatever shift state or layout
            // group is active.
            std::vector<xcb_keysym_t> row(m_perCode, keysym);
            xcb_change_keyboard_mapping(m_c, 1, m_spare, m_perCode, row.data());
            // Clients refresh their maps on the MappingNotify the server sends before
            // the key events that follow.
            flush();
            m_spareKeysym = keysym;
        }
        return m_spare;
    }

    void releaseSpareKey()
    {
        // Nothing to undo unless spareKeyFor has put a keysym on the spare key.
        if (m_spare == 0 || m_spareKeysym == kNoSymbol)
            return;
        std::vector<xcb_keysym_t> row(m_perCode, kNoSymbol);
        xcb_change_keyboard_mapping(m_c, 1, m_spare, m_perCode, row.data());
        m_spareKeysym = kNoSymbol;
    }

    // The declaration order matters: m_c is taken from m_connection, and m_symbols is allocated
    // from m_c.
    std::shared_ptr<Connection> m_connection;
    xcb_connection_t *m_c;
    xcb_key_symbols_t *m_symbols;
    xcb_keycode_t m_minKeycode = 8;
    xcb_keycode_t m_maxKeycode = 255;
    // 0 until a free key code has been found. m_perCode is set along with it and gives the row
    // length for both mapping and clearing.
    xcb_keycode_t m_spare = 0;
    uint8_t m_perCode = 0;
    xcb_keysym_t m_spareKeysym = kNoSymbol;
};

} // namespace

std::unique_ptr<InputSynthesizer> InputSynthesizer::createX11(const char *displayName)
{
    std::shared_ptr<Connection> connection = Connection::open(displayName);
    if (!connection)
        throw InputError(
            InputErrorKind::unavailable, QStringLiteral("No X display could be opened for synthetic input."));
    // Checked before the object exists, since every event it fakes is an XTEST request.
    if (!connection->hasExtension(&xcb_test_id))
        throw InputError(InputErrorKind::unavailable,
            QStringLiteral("The X server lacks the XTEST extension that synthetic input needs."));
    return std::make_unique<X11InputSynthesizer>(std::move(connection));
}

} // namespace ombrix::platform
