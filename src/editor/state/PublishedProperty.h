#pragma once

#include <QObject>

// One published field of a GUI-thread store: a Q_PROPERTY with a getter, a setter
// and a change signal, and its storage m_<name>.
//
// The setter announces every assignment, also when the value does not change, so
// views and savers that watch a field see each write; code that must not wake them
// compares before it writes. Use inside the class body after Q_OBJECT; the macro
// leaves the access at private, and an initial value may follow it:
//
//     OMBRIX_PUBLISHED_PROPERTY(double, inset, setInset) = 0.04;
//
// Types must be spelt fully qualified (the meta-object code names them outside the
// class's namespace).
#define OMBRIX_PUBLISHED_PROPERTY(Type, name, setter) OMBRIX_PUBLISHED_PROPERTY_ALSO_ANNOUNCING(Type, name, setter, )

// The same, with `announce` (statements, possibly none) run after the field's own
// signal on every assignment: a store's signal that covers a group of fields.
#define OMBRIX_PUBLISHED_PROPERTY_ALSO_ANNOUNCING(Type, name, setter, announce)                                        \
    Q_PROPERTY(Type name READ name WRITE setter NOTIFY name##Changed)                                                  \
public:                                                                                                                \
    const Type &name() const                                                                                           \
    {                                                                                                                  \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void setter(const Type &value)                                                                                     \
    {                                                                                                                  \
        m_##name = value;                                                                                              \
        Q_EMIT name##Changed();                                                                                        \
        announce                                                                                                       \
    }                                                                                                                  \
    Q_SIGNAL void name##Changed();                                                                                     \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name
