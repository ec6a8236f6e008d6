// What a screen reader finds in the file list: one list item per row, named
// by the file, whose description is the status in words; under each item the
// buttons the row shows now, as buttons named like their tooltips, and the
// same buttons as named actions on the item.
//
// The rows are painted by FileRowDelegate, so Qt's own item-view interface
// would offer a name and the status line's bare figures, no buttons, and a
// "focused" current row even after the focus has left the list. These
// interfaces read everything from the view when asked; FileListView tells
// the list's interface when rows come and go and what to announce.
#pragma once

#include "FileRowDelegate.h"

#include <QAccessibleWidget>
#include <QHash>

class FileListView;

class FileListAccessible : public QAccessibleWidget {
public:
    explicit FileListAccessible(FileListView* view);
    ~FileListAccessible() override;

    // Registers, once per process, the factory that gives every
    // FileListView this interface.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // The interface of a row's button, made on first use; nullptr when the
    // row is gone.
    QAccessibleInterface* button(int row, RowButton button) const;

    // The interfaces of rows from `first` on no longer stand for their rows
    // (rows were removed or the list was replaced): they are dropped.
    void forgetRowsFrom(int first);
    // The rows' texts may have changed: sends a name or description change
    // for every row whose text differs from what was last told. Rows no one
    // has asked about yet are skipped in long ranges (a language switch
    // touches all 20000).
    void announceRows(int first, int last);
    // Which buttons the rows show, or their names, may have changed.
    void announceButtons();
    // The list lost the keyboard focus, so its current row is no longer
    // focused.
    void announceFocusLeft(int row);
    // The list got the focus: its current row is where the focus is.
    void announceFocusEntered(int row);

private:
    FileListView* view() const;
    QAccessibleInterface* row(int index, bool make) const;

    mutable QHash<int, QAccessible::Id> rows_;
    mutable QHash<quint64, QAccessible::Id> buttons_;  // key: row << 8 | button
};
