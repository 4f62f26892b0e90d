#include "ModalHook.h"

#include <QDialog>

namespace
{
ModalHook::Answer& Hook()
{
    static ModalHook::Answer s_fn;
    return s_fn;
}
}

void ModalHook::Set(Answer fnAnswer) { Hook() = std::move(fnAnswer); }

int ModalHook::Exec(QDialog& dlg)
{
    if (Hook())
        return Hook()(dlg);
    return dlg.exec();
}
