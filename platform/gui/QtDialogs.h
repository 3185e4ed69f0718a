#pragma once
// The Qt face of ShowDialog: message boxes, input dialogs and the small modal
// forms, shown when the process has a display to show them on.
#include "platform/Dialog.h"

// Installs ShowQtDialog as the dialog backend when a display is available;
// without one it leaves the backend alone, so that ShowDialog falls back to the
// terminal or to no answer instead of waiting for a window nobody can see.
void InstallQtDialogBackend();

// True when QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY name a screen someone
// can see ("offscreen" and "minimal" are none).
bool QtDisplayConfigured();
// True when the application object runs on such a screen or, before there is
// one, when the configured display can be reached: a QGuiApplication starts
// on it (tried in a child process, so a failure cannot end this one).
bool QtDisplayAvailable();

// Shows the request modally and waits for the answer; creates the application
// object when the program has none yet.
TDialogAnswer ShowQtDialog(const TDialogRequest& request);
