/*
 * Keeps one Qt widget in step with one control of a dialog, in both directions. The constructor
 * makes the widget for the control's kind and connects its signals, which pass the user's input to
 * the dialog through the entry guard. In the other direction, apply copies the core's state into
 * the widget. While it does so, applying is set, so that signals Qt also emits for changes made by
 * code are not taken for the user's. Where the dialog refuses a change, the widget is set back to
 * what the core holds.
 */
#include "platform/ui/qt/QtControl.h"

#include "platform/files/SecureWipe.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/controls/TabLayout.h"
#include "platform/ui/qt/DialogUnits.h"
#include "platform/ui/qt/QtEntryGuard.h"
#include "platform/ui/qt/QtIcons.h"
#include "platform/ui/qt/QtPainter.h"
#include "platform/ui/qt/QtSlider.h"
#include "platform/ui/qt/QtTabControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

namespace platform::ui {

namespace {

// Hands the user's text to the dialog; the copy of a password is wiped once handed over.
void typed(Dialog* dialog, int controlId, const QString& text) {
    std::string value = text.toStdString();
    dialog->userTypes(controlId, value);
    secureWipe(value);
}

} // namespace

// Members are initialised in the order they are declared, and make reads multiLine, so multiLine
// must be declared before view. connectInput needs the finished widget and therefore comes last.
QtControl::QtControl(QWidget* parent, Dialog* dialog, const ControlState& state, QtEntryGuard& guard)
    : dialog(dialog), guard(guard), kind(state.kind), controlId(state.id),
      multiLine(state.has(style::kMultiLine)), view(make(parent, state)) {
    connectInput();
}

// The widget class chosen here decides which branch connectInput and the apply functions take
// later, since they test the widget's type more often than the kind. Static and Icon both become a
// QLabel, so there the kind has to tell them apart. The parent given to the widget owns it, as
// Qt's object tree does.
QWidget* QtControl::make(QWidget* parent, const ControlState& state) {
    switch (state.kind) {
    case ControlKind::Static: {
        auto* label = new QLabel(parent);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case ControlKind::Icon:
        return new QLabel(parent);
    case ControlKind::Button:
        return new QPushButton(parent);
    case ControlKind::CheckBox:
        return new QCheckBox(parent);
    case ControlKind::Edit:
        if (multiLine)
            return new QPlainTextEdit(parent);
        return new QLineEdit(parent);
    case ControlKind::DropDownList:
        return new QComboBox(parent);
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        // The return key adds nothing to the list; the dialog decides what its entries are.
        combo->setInsertPolicy(QComboBox::NoInsert);
        return combo;
    }
    case ControlKind::TabControl:
        return new QtTabControl(parent);
    case ControlKind::Slider:
        return new QtSlider(parent);
    case ControlKind::GroupBox: {
        // A frame around others: beneath every sibling, so it never takes their clicks.
        auto* group = new QGroupBox(parent);
        group->lower();
        return group;
    }
    case ControlKind::ProgressBar:
        return new QProgressBar(parent);
    case ControlKind::Painted:
        return new QtPaintedWidget(parent);
    case ControlKind::ListView: {
        auto* list = new QTreeWidget(parent);
        list->setRootIsDecorated(false);
        // Lets the view take one row's height for the rest, which holds as long as the rows are
        // alike in height.
        list->setUniformRowHeights(true);
        return list;
    }
    }
    // A kind the switch does not name gets a bare widget: it takes the place and visibility of the
    // control but reports no input.
    return new QWidget(parent);
}

// Connects the signals that mean user input. Qt has such signals for buttons, check boxes, line
// edits and combo boxes (clicked, textEdited, activated), and these stay silent when code sets the
// value, so their handlers need no applying check. The others also fire on changes by code and
// must check it. The handlers capture this, so the control has to live as long as its widget can
// signal. They test dialog each time because it may be null by then.
void QtControl::connectInput() {
    const int id = controlId;
    if (auto* button = qobject_cast<QPushButton*>(view)) {
        QObject::connect(button, &QPushButton::clicked, [this, id] {
            if (dialog != nullptr)
                guard.run([this, id] { dialog->userClicks(id); });
        });
    } else if (auto* box = qobject_cast<QCheckBox*>(view)) {
        // The box has already flipped when clicked arrives. Setting it back with setChecked does
        // not emit clicked, so a refusal does not come round again.
        QObject::connect(box, &QCheckBox::clicked, [this, id, box](bool on) {
            // A refused change goes back to what the core holds.
            guard.run([this, id, box, on] {
                if (dialog != nullptr && !dialog->userChecks(id, on))
                    box->setChecked(dialog->checked(id));
            });
        });
    } else if (auto* line = qobject_cast<QLineEdit*>(view)) {
        QObject::connect(line, &QLineEdit::textEdited, [this, id](const QString& text) {
            if (dialog != nullptr)
                guard.run([this, id, &text] { typed(dialog, id, text); });
        });
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(view)) {
        // QPlainTextEdit has no signal for user edits alone: textChanged also fires when applyText
        // sets the text, and without the applying check the core's own text would be reported back
        // as typed.
        QObject::connect(edit, &QPlainTextEdit::textChanged, [this, id, edit] {
            if (dialog != nullptr && !applying)
                guard.run([this, id, edit] { typed(dialog, id, edit->toPlainText()); });
        });
    } else if (auto* rows = qobject_cast<QTreeWidget*>(view)) {
        // Fires when applyRows rebuilds or reselects rows too, hence the check of applying. The
        // dialog is given the whole selection as row numbers, not just what changed.
        QObject::connect(rows, &QTreeWidget::itemSelectionChanged, [this, id, rows] {
            if (dialog == nullptr || applying)
                return;
            std::vector<int> chosen;
            for (QTreeWidgetItem* item : rows->selectedItems())
                chosen.push_back(rows->indexOfTopLevelItem(item));
            guard.run([this, id, chosen] { dialog->userSelectsRows(id, chosen); });
        });
        QObject::connect(rows, &QTreeWidget::itemDoubleClicked, [this, id, rows](QTreeWidgetItem* item, int) {
            const int row = rows->indexOfTopLevelItem(item);
            if (dialog != nullptr)
                guard.run([this, id, row] { dialog->userDoubleClicks(id, row); });
        });
    } else if (auto* list = qobject_cast<QComboBox*>(view)) {
        // Also emitted when the user picks the entry that is already current. After a refusal the
        // index goes back to the dialog's selection.
        QObject::connect(list, &QComboBox::activated, [this, id, list](int index) {
            guard.run([this, id, list, index] {
                if (dialog != nullptr && !dialog->userSelects(id, index))
                    list->setCurrentIndex(dialog->selection(id));
            });
        });
        // Only an editable combo box has a line edit; for a drop-down list this is null. Text
        // typed here takes the same way as in an edit control.
        if (QLineEdit* line = list->lineEdit()) {
            QObject::connect(line, &QLineEdit::textEdited, [this, id](const QString& text) {
                if (dialog != nullptr)
                    guard.run([this, id, &text] { typed(dialog, id, text); });
            });
        }
    } else if (auto* tabs = dynamic_cast<QtTabControl*>(view)) {
        connectTabs(*tabs);
    } else if (auto* slider = dynamic_cast<QtSlider*>(view)) {
        connectSlider(*slider);
    }
}

void QtControl::connectTabs(QtTabControl& tabs) {
    const int id = controlId;
    // Emitted for a tab chosen by the user and for one set by code, such as by setTabs during
    // apply.
    QObject::connect(&tabs.bar(), &QTabBar::currentChanged, [this, id, &tabs](int index) {
        if (dialog == nullptr || applying)
            return;
        guard.run([this, id, &tabs, index] {
            dialog->userSelects(id, index);
            // A refused change goes back to the tab the core holds.
            if (dialog != nullptr && tabs.bar().currentIndex() != dialog->selection(id)) {
                // Without the flag, setCurrentIndex would emit currentChanged and report the
                // restored tab to the dialog as a new choice.
                applying = true;
                tabs.bar().setCurrentIndex(dialog->selection(id));
                applying = false;
            }
        });
    });
}

void QtControl::connectSlider(QtSlider& slider) {
    const int id = controlId;
    // A drag reports each step and its end; a key or a click beside the thumb is a whole move.
    QObject::connect(&slider, &QSlider::sliderMoved, [this, id, &slider](int position) {
        if (dialog == nullptr)
            return;
        // The dialog learns the position before the tip is shown, so that a tip text asked for now
        // can match the new position.
        guard.run([this, id, position] { dialog->userDragsSlider(id, position); });
        slider.showTip();
    });
    QObject::connect(&slider, &QSlider::sliderReleased, [this, id, &slider] {
        if (dialog != nullptr)
            guard.run([this, id, &slider] { dialog->userSlides(id, slider.value()); });
    });
    // The value also changes at each step of a drag and when applySlider sets it. Leaving out both
    // keeps one userSlides per move: a drag ends with the one from sliderReleased, a key press
    // with this one.
    QObject::connect(&slider, &QSlider::valueChanged, [this, id, &slider](int position) {
        if (dialog != nullptr && !applying && !slider.isSliderDown())
            guard.run([this, id, position] { dialog->userSlides(id, position); });
    });
    // The text is asked for when the tip needs it, so it follows the dialog's current state.
    // Without a dialog, or without the tool tip style, the tip text is empty.
    slider.setTipText([this, id]() -> QString {
        const ControlState* state = dialog == nullptr ? nullptr : dialog->control(id);
        if (state == nullptr || !state->has(style::kToolTips))
            return QString();
        std::string text;
        guard.run([this, id, &text] { text = dialog->toolTipText(id); });
        return QString::fromStdString(text);
    });
}

// Brings the widget to the given state in full, whatever changed. The geometry is set first
// because the icon's size and the list's column widths are taken from the widget's size. The
// applying flag has to cover the nested apply functions as well, so it is cleared only at the end.
void QtControl::apply(const ControlState& state, const DialogUnits& units, const QtIcons& icons) {
    applying = true;
    const Rect& r = state.rect;
    int height = units.toPixelsY(r.height);
    // A drop-down list's or combo box's template height includes its opened list; closed it is
    // one line high.
    if (kind == ControlKind::DropDownList || kind == ControlKind::ComboBox)
        height = std::min(height, view->sizeHint().height());
    view->setGeometry(units.toPixelsX(r.x), units.toPixelsY(r.y), units.toPixelsX(r.width), height);
    view->setVisible(state.visible);
    view->setEnabled(state.enabled);
    QFont font = view->font();
    font.setBold(state.has(style::kBold));
    view->setFont(font);
    if (kind == ControlKind::Icon) {
        auto* label = static_cast<QLabel*>(view);
        // Icons are square, so the shorter side counts: a control of 40 by 32 pixels asks for a 32
        // pixel icon.
        const int side = std::min(view->width(), view->height());
        label->setPixmap(icons.icon(state.iconId).pixmap(side, side));
    }
    applyText(state);
    applyChoices(state);
    if (auto* tabs = dynamic_cast<QtTabControl*>(view)) {
        tabs->setRowHeight(units.toPixelsY(kTabRowHeight));
        QStringList texts;
        for (const std::string& item : state.items)
            texts.push_back(QString::fromStdString(item));
        tabs->setTabs(texts, state.selection);
    } else if (auto* slider = dynamic_cast<QtSlider*>(view)) {
        applySlider(*slider, state);
    }
    applying = false;
}

void QtControl::applyText(const ControlState& state) {
    const QString text = QString::fromStdString(state.text);
    // An icon's QLabel must be passed over, since setting a text would remove the pixmap that
    // apply has just put in.
    if (auto* label = qobject_cast<QLabel*>(view); label != nullptr && kind == ControlKind::Static) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(view)) {
        group->setTitle(text);
    } else if (auto* button = qobject_cast<QPushButton*>(view)) {
        button->setText(text);
        button->setDefault(state.has(style::kDefaultButton));
    } else if (auto* box = qobject_cast<QCheckBox*>(view)) {
        box->setText(text);
        box->setChecked(state.checked);
    } else if (auto* line = qobject_cast<QLineEdit*>(view)) {
        line->setEchoMode(state.has(style::kPassword) ? QLineEdit::Password : QLineEdit::Normal);
        line->setReadOnly(state.has(style::kReadOnly));
        // Only a change from the core is set, so the cursor stays where the user types.
        if (line->text() != text)
            line->setText(text);
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(view)) {
        edit->setReadOnly(state.has(style::kReadOnly));
        edit->setVerticalScrollBarPolicy(state.has(style::kVerticalScroll) ? Qt::ScrollBarAsNeeded
                                                                           : Qt::ScrollBarAlwaysOff);
        // Setting the text anew would move the cursor to the start and drop the undo history, so
        // equal text is left alone.
        if (edit->toPlainText() != text)
            edit->setPlainText(text);
    }
}

void QtControl::applySlider(QtSlider& slider, const ControlState& state) {
    const bool upright = state.has(style::kVertical);
    slider.setOrientation(upright ? Qt::Vertical : Qt::Horizontal);
    // Upright, the minimum is at the top and the up key moves towards it, as the toolkit's.
    slider.setInvertedAppearance(upright);
    slider.setInvertedControls(upright);
    slider.setTickPosition(state.has(style::kAutoTicks) ? QSlider::TicksBothSides : QSlider::NoTicks);
    slider.setTickInterval(1);
    // QSlider clamps its value to the range, so the range is set before the value. The ends may
    // come in either order and are sorted here.
    slider.setRange(std::min(state.rangeMin, state.rangeMax), std::max(state.rangeMin, state.rangeMax));
    // A page is a fifth of the range, as the toolkit's default.
    slider.setPageStep(std::max(1, std::abs(state.rangeMax - state.rangeMin) / 5));
    // During a drag the thumb stays under the user's pointer instead of jumping to the core's
    // position.
    if (!slider.isSliderDown())
        slider.setValue(state.position);
}

void QtControl::applyChoices(const ControlState& state) {
    if (auto* list = qobject_cast<QComboBox*>(view)) {
        QStringList entries;
        for (const std::string& item : state.items)
            entries.push_back(QString::fromStdString(item));
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown.push_back(list->itemText(i));
        // Refilling loses the current index, and adding to an empty box makes its first entry
        // current, so the selection is compared only after this step.
        if (shown != entries) {
            list->clear();
            list->addItems(entries);
        }
        // Typing leaves no entry selected; the widget keeps its index then, or the edit would be
        // emptied and set again, its cursor sent to the end under the user's hands.
        const QString text = QString::fromStdString(state.text);
        // For example, with "ab" typed the core holds selection -1 and text "ab"; the box shows
        // "ab" as well, so its index is left as it is.
        const bool typing = list->isEditable() && state.selection < 0 && list->currentText() == text;
        if (list->currentIndex() != state.selection && !typing)
            list->setCurrentIndex(state.selection);
        // Comes after the index, because setCurrentIndex replaces the edit's text with the
        // entry's, or empties it for -1.
        if (list->isEditable() && list->currentText() != text)
            list->setEditText(text);
    } else if (auto* rows = qobject_cast<QTreeWidget*>(view)) {
        applyRows(*rows, state);
    } else if (kind == ControlKind::Painted) {
        static_cast<QtPaintedWidget*>(view)->setPaint(state.paint);
    } else if (auto* bar = qobject_cast<QProgressBar*>(view)) {
        // QProgressBar ignores a value outside its range, so the new range has to be in place
        // first.
        bar->setRange(state.rangeMin, state.rangeMax);
        bar->setValue(state.position);
    }
}

void QtControl::applyRows(QTreeWidget& list, const ControlState& state) {
    list.setSelectionMode(state.has(style::kSingleSelection) ? QAbstractItemView::SingleSelection
                                                             : QAbstractItemView::ExtendedSelection);
    list.setSelectionBehavior(state.has(style::kFullRowSelect) ? QAbstractItemView::SelectRows
                                                               : QAbstractItemView::SelectItems);
    // At least one column, as the width is divided by this number below. With 200 pixels and 3
    // columns each gets 66, and the 2 left over stay unused.
    const int columns = std::max<int>(1, static_cast<int>(state.columns.size()));
    list.setColumnCount(columns);
    QStringList headers;
    for (const std::string& header : state.columns)
        headers.push_back(QString::fromStdString(header));
    list.setHeaderLabels(headers);
    // Each column a share of the list's width: the viewport's, less a scroll bar, once shown; until
    // then the viewport has no size of its own yet, and the width inside the frame stands for it.
    const int inside =
        list.isVisible() ? list.viewport()->width() : std::max(0, list.width() - 2 * list.frameWidth());
    for (int column = 0; column < columns; ++column)
        list.setColumnWidth(column, inside / columns);
    // Rebuilt only when the rows changed, so that the user's selection anchor and scrolling stay.
    bool same = list.topLevelItemCount() == static_cast<int>(state.rows.size());
    // Runs only while the row counts agree, so row is a valid index on both sides, and stops at
    // the first cell that differs.
    for (int row = 0; same && row < list.topLevelItemCount(); ++row) {
        const std::vector<std::string>& texts = state.rows[static_cast<size_t>(row)];
        for (int column = 0; same && column < static_cast<int>(texts.size()); ++column)
            same = list.topLevelItem(row)->text(column).toStdString() == texts[static_cast<size_t>(column)];
    }
    if (!same) {
        // Deletes the old items, and with them the selection, which the loop below puts back. The
        // list owns the items added here.
        list.clear();
        for (const std::vector<std::string>& row : state.rows) {
            QStringList texts;
            for (const std::string& text : row)
                texts.push_back(QString::fromStdString(text));
            list.addTopLevelItem(new QTreeWidgetItem(texts));
        }
    }
    for (int row = 0; row < list.topLevelItemCount(); ++row) {
        // The search relies on selectedRows being in ascending order. Only rows whose state
        // differs are touched, so an unchanged selection causes no signals.
        const bool selected = std::binary_search(state.selectedRows.begin(), state.selectedRows.end(), row);
        if (list.topLevelItem(row)->isSelected() != selected)
            list.topLevelItem(row)->setSelected(selected);
    }
}

// Empties an edit control and leaves other kinds alone, an editable combo box included. QLineEdit
// does not emit textEdited for this, so the dialog is not told; QPlainTextEdit emits textChanged,
// which reaches the dialog if one is set and apply is not running.
void QtControl::clear() {
    if (auto* line = qobject_cast<QLineEdit*>(view))
        line->clear();
    else if (auto* edit = qobject_cast<QPlainTextEdit*>(view))
        edit->clear();
}

} // namespace platform::ui
