#pragma once

#include <functional>

class QDialog;

// Every modal dialog of the main window runs through here, so that a test can answer it in
// place of a person (the hook gets the dialog, may click its buttons, and returns the result).
namespace ModalHook
{
using Answer = std::function<int(QDialog& dlg)>;
// An empty function restores the normal exec().
void Set(Answer fnAnswer);
int Exec(QDialog& dlg);
}
