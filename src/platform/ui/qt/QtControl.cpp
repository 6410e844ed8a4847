#include "platform/ui/qt/QtControl.h"

#include "platform/files/SecureWipe.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/qt/DialogUnits.h"
#include "platform/ui/qt/QtEntryGuard.h"
#include "platform/ui/qt/QtIcons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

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

QtControl::QtControl(QWidget* parent, Dialog* dialog, const ControlState& state, QtEntryGuard& guard)
    : dialog(dialog), guard(guard), kind(state.kind), controlId(state.id),
      multiLine(state.has(style::kMultiLine)), view(make(parent, state)) {
    connectInput();
}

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
    case ControlKind::ProgressBar:
        return new QProgressBar(parent);
    }
    return new QWidget(parent);
}

void QtControl::connectInput() {
    const int id = controlId;
    if (auto* button = qobject_cast<QPushButton*>(view)) {
        QObject::connect(button, &QPushButton::clicked, [this, id] {
            if (dialog != nullptr)
                guard.run([this, id] { dialog->userClicks(id); });
        });
    } else if (auto* box = qobject_cast<QCheckBox*>(view)) {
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
        QObject::connect(edit, &QPlainTextEdit::textChanged, [this, id, edit] {
            if (dialog != nullptr && !applying)
                guard.run([this, id, edit] { typed(dialog, id, edit->toPlainText()); });
        });
    } else if (auto* list = qobject_cast<QComboBox*>(view)) {
        QObject::connect(list, &QComboBox::activated, [this, id, list](int index) {
            guard.run([this, id, list, index] {
                if (dialog != nullptr && !dialog->userSelects(id, index))
                    list->setCurrentIndex(dialog->selection(id));
            });
        });
    }
}

void QtControl::apply(const ControlState& state, const DialogUnits& units, const QtIcons& icons) {
    applying = true;
    const Rect& r = state.rect;
    int height = units.toPixelsY(r.height);
    // A drop-down list's template height includes its opened list; closed it is one line high.
    if (kind == ControlKind::DropDownList)
        height = std::min(height, view->sizeHint().height());
    view->setGeometry(units.toPixelsX(r.x), units.toPixelsY(r.y), units.toPixelsX(r.width), height);
    view->setVisible(state.visible);
    view->setEnabled(state.enabled);
    QFont font = view->font();
    font.setBold(state.has(style::kBold));
    view->setFont(font);
    if (kind == ControlKind::Icon) {
        auto* label = static_cast<QLabel*>(view);
        const int side = std::min(view->width(), view->height());
        label->setPixmap(icons.icon(state.iconId).pixmap(side, side));
    }
    applyText(state);
    applyChoices(state);
    applying = false;
}

void QtControl::applyText(const ControlState& state) {
    const QString text = QString::fromStdString(state.text);
    if (auto* label = qobject_cast<QLabel*>(view); label != nullptr && kind == ControlKind::Static) {
        label->setText(text);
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
        if (edit->toPlainText() != text)
            edit->setPlainText(text);
    }
}

void QtControl::applyChoices(const ControlState& state) {
    if (auto* list = qobject_cast<QComboBox*>(view)) {
        QStringList entries;
        for (const std::string& item : state.items)
            entries.push_back(QString::fromStdString(item));
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown.push_back(list->itemText(i));
        if (shown != entries) {
            list->clear();
            list->addItems(entries);
        }
        list->setCurrentIndex(state.selection);
    } else if (auto* bar = qobject_cast<QProgressBar*>(view)) {
        bar->setRange(state.rangeMin, state.rangeMax);
        bar->setValue(state.position);
    }
}

void QtControl::clear() {
    if (auto* line = qobject_cast<QLineEdit*>(view))
        line->clear();
    else if (auto* edit = qobject_cast<QPlainTextEdit*>(view))
        edit->clear();
}

} // namespace platform::ui
