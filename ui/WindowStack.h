#pragma once

class QWidget;

// The windows shown one at a time: the main window in slot 0, the wizard pages above it.
// When the program quits, every window is hidden before the last reports are waited for.
class WindowStack
{
public:
    static constexpr int kSlots = 10;

    static WindowStack* instance();

    void init(QWidget* main);
    // Shows window in place of the current one; false when the stack is full.
    bool push(QWidget* window);
    void back();

    QWidget* current() const { return windows[index]; }
    bool contains(const QWidget* window) const;
    int currentIndex() const { return index; }

private:
    WindowStack() = default;

    QWidget* windows[kSlots] = {};
    int index = 0;
};
