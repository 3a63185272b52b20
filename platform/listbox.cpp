/*
 * Implements Listbox on a QTableView (ListView) over a ListModel, with ListDelegate painting the
 * cells. The model holds the rows and the selection and keeps changes pending; the view sees them
 * only after flush(). ListView flushes before any input event, and the model reports back through
 * flushed() to onFlushed. Selection travels both ways: view selection changes are noted in the
 * model and raise Change, while syncViewSelection pushes the model's selection into the view, with
 * m_syncing keeping each direction from echoing the other. Qt's key, click, drop, menu and paint
 * events become the list's events only while eventsLive() holds.
 */
#include "platform/listbox.h"

#include "platform/properties.h"
#include "platform/scope.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>

#include <algorithm>

namespace vt {

namespace {

// Modifiers of the key event being delivered to a list, while it is.
bool g_inKeyEvent = false;
// Whether Ctrl was down for that key event. CommandKeyDown reads it only while g_inKeyEvent is
// true.
bool g_keyCommand = false;

// The events after which the view may act on a row index; each one triggers a model flush first.
bool isInputEvent(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::ContextMenu:
    case QEvent::FocusIn: return true;
    default: return false;
    }
}

// Splits on every separator and keeps empty pieces: "a\t\tb" gives {"a", "", "b"}, "" gives {""},
// and a trailing separator gives a trailing empty piece.
std::vector<std::string> splitOn(std::string_view s, char sep) {
    std::vector<std::string> out;
    for (std::size_t pos = 0;;) {
        const std::size_t next = s.find(sep, pos);
        out.emplace_back(s.substr(pos, next == std::string_view::npos ? s.npos : next - pos));
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    return out;
}

} // namespace

// Turns a key press into the text KeyDown sees. Navigation and editing keys become single control
// characters (Backspace and Delete share one, as do Return and Enter, and Tab and Backtab). Ctrl
// combinations give the key's own character, and any other key gives the event's text as UTF-8.
// The result is empty for a key without text, such as a bare modifier, and then no KeyDown is
// raised.
std::string ListKeyText(int key, Qt::KeyboardModifiers modifiers, const QString &text) {
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return "\x08";
    case Qt::Key_Return:
    case Qt::Key_Enter: return "\r";
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return "\t";
    case Qt::Key_Escape: return "\x1b";
    case Qt::Key_Left: return "\x1c";
    case Qt::Key_Right: return "\x1d";
    case Qt::Key_Up: return "\x1e";
    case Qt::Key_Down: return "\x1f";
    case Qt::Key_Home: return "\x01";
    case Qt::Key_End: return "\x04";
    case Qt::Key_PageUp: return "\x0b";
    case Qt::Key_PageDown: return "\x0c";
    default: break;
    }
    // With Ctrl the event's text is a control character (Ctrl+A gives 0x01):
    // the key itself is what the handler wants to see.
    if (modifiers & Qt::ControlModifier) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) {
            // The codes of the letter keys are the upper-case ASCII letters. So Ctrl+Shift+B gives
            // "B", and Ctrl+B gives Key_B - Key_A + 'a', which is "b".
            const char c = static_cast<char>((modifiers & Qt::ShiftModifier) ? key : key - Qt::Key_A + 'a');
            return std::string(1, c);
        }
        // Other printable keys under Ctrl, such as Ctrl+1, give their ASCII character. A key
        // outside 0x20 to 0x7E falls through to the event's text.
        if (key >= 0x20 && key < 0x7F) return std::string(1, static_cast<char>(key));
    }
    if (text.isEmpty()) return {};
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// ---------------------------------------------------------------------------
// The view

class ListView : public QTableView {
public:
    // Rows are selected whole. Editing starts on a click in an already selected cell or on the
    // edit key, never on a double click. The row header is hidden and fixed in size, so every row
    // takes the default height set by applyRowHeight, and header sections ignore clicks.
    explicit ListView(Listbox *owner) : m_owner(owner) {
        setObjectName(QStringLiteral("Listbox"));
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
        setWordWrap(false);
        setTabKeyNavigation(false);
        setShowGrid(false);
        setTextElideMode(Qt::ElideRight);
        setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        setDragDropOverwriteMode(false);
        verticalHeader()->hide();
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        horizontalHeader()->setHighlightSections(false);
        horizontalHeader()->setSectionsClickable(false);
        horizontalHeader()->setStretchLastSection(false);
    }

    // The model is null until setModel; it is flushed only when it has pending changes.
    void flushModel() {
        auto *m = static_cast<ListModel *>(model());
        if (m && m->dirty()) m->flush();
    }

    // The path of Select All from outside the list (see ListSelectAll). KeyDown first sees it as
    // Ctrl+A, and only if no handler takes it are all rows selected. The flush after the handler
    // lets selectAll cover rows the handler added.
    void selectAllAsCtrlA() {
        flushModel();
        if (m_owner->fireKeyDown("a", true)) return;
        flushModel(); // the handler may have changed the rows
        selectAll();
    }

protected:
    // A view being shown is told of every row (see ListModel::setPublishing).
    void showEvent(QShowEvent *e) override {
        if (auto *m = static_cast<ListModel *>(model())) m->setPublishing(true);
        QTableView::showEvent(e);
    }

    // The view must see the rows as they are before it acts on any input,
    // so that a row index of the view is a row index of the list.
    bool viewportEvent(QEvent *e) override {
        if (isInputEvent(e->type())) flushModel();
        return QTableView::viewportEvent(e);
    }

    bool event(QEvent *e) override {
        if (isInputEvent(e->type())) flushModel();
        // Ctrl+A goes to the list's own KeyDown before the Edit menu's
        // Select All shortcut; other shortcuts keep working in the list.
        if (e->type() == QEvent::ShortcutOverride && m_owner->KeyDown.bound()) {
            auto *k = static_cast<QKeyEvent *>(e);
            // Accepting the override makes Qt deliver Ctrl+A to keyPressEvent as a plain key press
            // instead of firing the shortcut. This happens only with a KeyDown handler bound; Alt
            // and Meta combinations stay shortcuts.
            if (k->key() == Qt::Key_A && (k->modifiers() & Qt::ControlModifier) &&
                !(k->modifiers() & (Qt::AltModifier | Qt::MetaModifier))) {
                e->accept();
                return true;
            }
        }
        return QTableView::event(e);
    }

    void keyPressEvent(QKeyEvent *e) override {
        const std::string key = ListKeyText(e->key(), e->modifiers(), e->text());
        // A handler returning true consumes the key and the table never sees it. Otherwise the
        // table's own navigation runs, after a flush.
        if (!key.empty() && m_owner->fireKeyDown(key, e->modifiers() & Qt::ControlModifier)) {
            e->accept();
            return;
        }
        flushModel(); // the handler may have changed the rows
        QTableView::keyPressEvent(e);
    }

    void mousePressEvent(QMouseEvent *e) override {
        const QModelIndex index = indexAt(e->position().toPoint());
        if (e->button() == Qt::LeftButton && index.isValid()) {
            const QRect cell = visualRect(index);
            // The click position is relative to the cell's top-left, the same frame as the
            // Graphics of the paint events. A click the handler took skips the table's press
            // handling, so neither the selection nor the current row changes.
            const QPoint at = e->position().toPoint() - cell.topLeft();
            if (m_owner->fireCellClick(index.row(), index.column(), at.x(), at.y())) {
                e->accept();
                return;
            }
            flushModel();
        }
        QTableView::mousePressEvent(e);
    }

    void mouseDoubleClickEvent(QMouseEvent *e) override {
        QTableView::mouseDoubleClickEvent(e);
        // The table handles the double click first. DoubleClick is raised only for a left click on
        // a cell, not on empty space below the rows.
        if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid())
            m_owner->fireDoubleClick();
    }

    void changeEvent(QEvent *e) override {
        QTableView::changeEvent(e);
        // A new font changes the text height, so the row height is recomputed; an explicit
        // DefaultRowHeight still wins.
        if (e->type() == QEvent::FontChange) m_owner->applyRowHeight();
    }

    void contextMenuEvent(QContextMenuEvent *e) override {
        // The event's pos is in viewport coordinates. Adding the viewport's offset inside the
        // view, which covers frame and header, gives list coordinates.
        const QPoint at = e->pos() + viewport()->pos(); // list coordinates
        m_owner->contextualClick(at.x(), at.y(), e->globalPos());
        e->accept();
    }

    void resizeEvent(QResizeEvent *e) override {
        QTableView::resizeEvent(e);
        m_owner->applyColumnWidths();
    }

    // Rows dragged within the list go to the model; files and folders from
    // outside are taken when the list accepts their type, and otherwise left
    // to the window below.
    bool fileDropAccepted(const QDropEvent *e) const {
        // A file drop needs at least one accepted type, and DropAcceptable then decides from the
        // dragged data.
        return e->mimeData() && !m_owner->acceptedFileTypes().empty() &&
               DropAcceptable(*e->mimeData(), m_owner->acceptedFileTypes());
    }

    void dragEnterEvent(QDragEnterEvent *e) override {
        // A drag from this same view is a reordering of rows, left to QTableView and the model.
        if (e->source() == this) return QTableView::dragEnterEvent(e);
        if (fileDropAccepted(e)) return e->acceptProposedAction();
        e->ignore();
    }

    void dragMoveEvent(QDragMoveEvent *e) override {
        if (e->source() == this) return QTableView::dragMoveEvent(e);
        if (fileDropAccepted(e)) return e->acceptProposedAction();
        e->ignore();
    }

    void dropEvent(QDropEvent *e) override {
        if (e->source() == this) return QTableView::dropEvent(e);
        // The action is accepted before DropObject is raised, and the handler gets the dropped
        // items together with Qt's drop action as an int.
        if (!fileDropAccepted(e)) return e->ignore();
        e->acceptProposedAction();
        DragItem items(DroppedItems(*e->mimeData()));
        m_owner->fireDrop(items, static_cast<int>(e->dropAction()));
    }

private:
    Listbox *m_owner;
};

// ---------------------------------------------------------------------------
// Cell painting: the list's paint events first, then the list's own drawing
// of what they leave (selection highlight, text as plain text placed by the
// cell's alignment; the text x handed to CellTextPaint is that place).

class ListDelegate : public QStyledItemDelegate {
public:
    ListDelegate(Listbox *owner, QObject *parent) : QStyledItemDelegate(parent), m_owner(owner) {}

    // Paints a cell in stages. First comes CellBackgroundPaint, then the style's selection panel
    // unless that handler reported drawing the background, then CellTextPaint, and last the list's
    // own text unless the text handler reported drawing it. Each handler draws through a Graphics
    // over the cell rect with the painter saved, clipped to the cell and restored afterwards, so a
    // handler cannot draw outside its cell or leave pen or font changed.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const int row = index.row(), column = index.column();
        const QWidget *w = opt.widget;
        const QStyle *style = w ? w->style() : QApplication::style();
        const bool selected = opt.state & QStyle::State_Selected;
        // Disabled when the widget is disabled; otherwise Normal in the active window and Inactive
        // elsewhere.
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                                : QPalette::Inactive;

        bool backgroundDone = false;
        if (m_owner->CellBackgroundPaint.bound()) {
            p->save();
            p->setClipRect(opt.rect);
            Graphics g(*p, opt.rect);
            backgroundDone = m_owner->paintBackground(g, row, column);
            p->restore();
        }
        // Drawn with the text removed, so only the highlight panel appears; the text comes later.
        if (selected && !backgroundDone) {
            QStyleOptionViewItem bg = opt;
            bg.text.clear();
            bg.features &= ~QStyleOptionViewItem::HasDisplay;
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &bg, p, w);
        }

        const QFontMetrics fm(opt.font);
        const int width = opt.rect.width();
        const int align = m_owner->m_model->alignment(row, column);
        // A 3 px inset. With width 100 and a text 40 px wide, right alignment gives x = 100 - 3 -
        // 40 = 57 and centre alignment gives (100 - 40) / 2 = 30. x never drops below 3 when the
        // text is wider.
        int x = 3;
        QString shown;
        if (align == Listbox::kAlignRight || align == Listbox::kAlignCenter) {
            shown = fm.elidedText(opt.text, Qt::ElideRight, std::max(0, width - 2 * x));
            const int textWidth = fm.horizontalAdvance(shown);
            x = std::max(x, align == Listbox::kAlignRight ? width - x - textWidth : (width - textWidth) / 2);
        } else {
            // Left aligned text is elided to the width minus 5, leaving 2 px free at the right.
            shown = fm.elidedText(opt.text, Qt::ElideRight, std::max(0, width - x - 2));
        }
        // A baseline that centres the font's height in the cell: a cell 20 px high with a font 14
        // px high and an ascent of 11 gives y = 3 + 11 = 14.
        const int y = (opt.rect.height() - fm.height()) / 2 + fm.ascent();
        bool textDone = false;
        bool foreSet = false;
        Color fore;
        if (m_owner->CellTextPaint.bound()) {
            p->save();
            p->setClipRect(opt.rect);
            p->setFont(opt.font);
            Graphics g(*p, opt.rect);
            textDone = m_owner->paintText(g, row, column, x, y);
            // Read before the restore. A handler that only set ForeColor gets the list's own text
            // drawn in that colour.
            foreSet = g.foreColorSet();
            fore = g.ForeColor();
            p->restore();
        }
        // Nothing more is drawn when the handler drew the text or the cell's text is empty.
        if (textDone || opt.text.isEmpty()) return;
        QColor color = opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        // The handler's colour is ignored on a selected row, where the palette's highlighted-text
        // colour is used instead.
        if (foreSet && !selected) color = QColor(fore.r, fore.g, fore.b);
        p->save();
        p->setClipRect(opt.rect);
        p->setFont(opt.font);
        p->setPen(color);
        p->drawText(opt.rect.left() + x, opt.rect.top() + y, shown);
        p->restore();
    }

private:
    Listbox *m_owner;
};

// ---------------------------------------------------------------------------
// Listbox

const PropertyClass &Listbox::propertyClass() const { return ListboxProperties(); }

Listbox::Listbox() {
    m_view = new ListView(this);
    m_model = new ListModel(m_view);
    m_view->setModel(m_model);
    m_view->setItemDelegate(new ListDelegate(this, m_view));

    // Before a reset, records the scroll position and the current column so that onFlushed can put
    // them back.
    QObject::connect(m_model, &ListModel::aboutToReset, m_view, [this] {
        m_savedScroll = m_view->verticalScrollBar()->value();
        m_savedColumn = std::max(0, m_view->currentIndex().column());
        // A reset makes the header forget its sections: keep the widths the
        // user may have dragged, unless the columns themselves change.
        m_savedSections.clear();
        const QHeaderView *h = m_view->horizontalHeader();
        // columnCount() is the number of columns the view knows and columns() is the list's
        // setting. Widths are kept only when the two agree, so that the reset does not change the
        // number of columns.
        if (m_model->columnCount() == m_model->columns())
            for (int c = 0; c < m_model->columnCount(); ++c)
                m_savedSections.push_back(h->isSectionHidden(c) ? 0 : h->sectionSize(c));
    });
    QObject::connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, m_view,
                     [this](const QModelIndex &now) {
                         // The view's current row becomes the model's current row, except while
                         // onFlushed itself sets it.
                         if (!m_syncing) m_model->setCurrentRow(now.isValid() ? now.row() : -1);
                     });
    QObject::connect(m_model, &ListModel::flushed, m_view,
                     [this](bool reset, bool selection) { onFlushed(reset, selection); });
    QObject::connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, m_view,
                     [this](const QItemSelection &sel, const QItemSelection &desel) {
                         // Mirrors the view's changed ranges into the model row by row. Change
                         // fires at most once per Qt notification, and only if some row's state
                         // really changed. The whole handler is skipped while syncViewSelection
                         // pushes the model's selection into the view.
                         if (m_syncing) return;
                         bool changed = false;
                         for (const QItemSelectionRange &r : desel)
                             for (int row = r.top(); row <= r.bottom(); ++row)
                                 changed |= m_model->noteViewSelection(row, false);
                         for (const QItemSelectionRange &r : sel)
                             for (int row = r.top(); row <= r.bottom(); ++row)
                                 changed |= m_model->noteViewSelection(row, true);
                         if (changed) fireChange();
                     });
    // Single selection, scroll bars and a border are the defaults before any property is set.
    SetSelectionType(kSelectSingle);
    applyScrollBars();
    SetBorder(true);
    setWidget(m_view);
    applyRowHeight();
}

Listbox::~Listbox() = default;

void Listbox::refreshRows() { m_model->flush(); }

void Listbox::refreshWidget() {
    // Rows are told to the view only while the list can be seen.
    m_model->setPublishing(InView());
    applyRowHeight();
    applyColumnWidths();
}

void Listbox::raiseOpen() {
    if (eventsLive()) Open.raise(*this);
}

// Dispatches each declared property name to its setter, and names not listed here go on to
// Control. UseFocusRing, HeadingIndex, ScrollWidth, ScrollOffset, Hierarchical, EnableDrag and
// RequiresSelection are stored in plain fields with no call to the view.
void Listbox::setProperty(const PropertyDecl &decl, const PropertyValue &value) {
    const std::string_view n = decl.name;
    if (n == "Border")
        SetBorder(asBool(value));
    else if (n == "ColumnCount")
        SetColumnCount(asInt(value));
    else if (n == "ColumnWidths")
        SetColumnWidths(asString(value));
    else if (n == "HasHeading")
        SetHasHeading(asBool(value));
    else if (n == "UseFocusRing")
        UseFocusRing = asBool(value);
    else if (n == "InitialValue")
        SetInitialValue(asString(value));
    else if (n == "HeadingIndex")
        HeadingIndex = asInt(value);
    else if (n == "ScrollBarHorizontal")
        SetScrollBarHorizontal(asBool(value));
    else if (n == "ScrollBarVertical")
        SetScrollBarVertical(asBool(value));
    else if (n == "GridLinesHorizontal")
        SetGridLinesHorizontal(asInt(value));
    else if (n == "GridLinesVertical")
        SetGridLinesVertical(asInt(value));
    else if (n == "DefaultRowHeight")
        SetDefaultRowHeight(asInt(value));
    else if (n == "_ScrollWidth")
        ScrollWidth = asInt(value);
    else if (n == "_ScrollOffset")
        ScrollOffset = asInt(value);
    else if (n == "TextFont")
        SetTextFont(asString(value));
    else if (n == "Bold")
        SetBold(asBool(value));
    else if (n == "Italic")
        SetItalic(asBool(value));
    else if (n == "Underline")
        SetUnderline(asBool(value));
    else if (n == "Hierarchical")
        Hierarchical = asBool(value);
    else if (n == "EnableDrag")
        EnableDrag = asBool(value);
    else if (n == "EnableDragReorder")
        SetEnableDragReorder(asBool(value));
    else if (n == "RequiresSelection")
        RequiresSelection = asBool(value);
    else if (n == "SelectionType")
        SetSelectionType(asInt(value));
    else if (n == "ColumnsResizable")
        SetColumnsResizable(asBool(value));
    else if (n == "AutoHideScrollbars")
        SetAutoHideScrollbars(asBool(value));
    else
        Control::setProperty(decl, value);
}

// A type is added once; repeating it leaves the list as it is. Drops are switched on whatever the
// reorder setting.
void Listbox::AcceptFileDrop(const std::string &type) {
    if (std::find(m_acceptedTypes.begin(), m_acceptedTypes.end(), type) == m_acceptedTypes.end())
        m_acceptedTypes.push_back(type);
    m_view->setAcceptDrops(true);
}

// ---- properties ----

void Listbox::SetColumnCount(int n) { m_model->setColumns(std::max(n, 1)); }

void Listbox::SetColumnWidths(std::string text) {
    m_columnWidths = std::move(text);
    applyColumnWidths();
}

// Hidden sections count as 0 px, matching how applyColumnWidths hides a column whose width is 0 or
// less.
std::vector<int> Listbox::columnPixelWidths() const {
    std::vector<int> out;
    const QHeaderView *h = m_view->horizontalHeader();
    for (int c = 0; c < m_model->columnCount(); ++c)
        out.push_back(h->isSectionHidden(c) ? 0 : h->sectionSize(c));
    return out;
}

void Listbox::applyColumnWidths() {
    const int n = m_model->columnCount(); // the columns the view knows
    if (n <= 0) return;
    // Widths are computed from the ColumnWidths text for exactly n columns against the viewport's
    // width, one entry per column.
    const std::vector<int> widths = ColumnWidthsFor(m_columnWidths, n, m_view->viewport()->width());
    QHeaderView *h = m_view->horizontalHeader();
    for (int c = 0; c < n; ++c) {
        const int w = widths[static_cast<std::size_t>(c)];
        // A width of 0 or less hides the column instead of giving it a zero-size section.
        if (w <= 0) {
            h->setSectionHidden(c, true);
        } else {
            h->setSectionHidden(c, false);
            h->resizeSection(c, w);
        }
    }
}

void Listbox::SetHasHeading(bool on) {
    m_hasHeading = on;
    m_view->horizontalHeader()->setVisible(on);
}

// Replaces all rows and may fire Change through DeleteAllRows. Both \n and \r end a row, so
// "a\r\nb" gives the rows "a", "" and "b", and only one trailing empty row is dropped. With a
// heading, the first row sets every heading, and each later row is split on tabs into cells.
void Listbox::SetInitialValue(std::string text) {
    m_initialValue = std::move(text);
    DeleteAllRows();
    std::string_view all = m_initialValue;
    if (all.empty()) return;
    std::string lines(all);
    std::replace(lines.begin(), lines.end(), '\n', '\r');
    std::vector<std::string> rows = splitOn(lines, '\r');
    if (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::size_t first = 0;
    if (m_hasHeading && !rows.empty()) {
        SetHeading(-1, rows[0]);
        first = 1;
    }
    for (std::size_t i = first; i < rows.size(); ++i) AddRow(splitOn(rows[i], '\t'));
}

void Listbox::SetSelectionType(int type) {
    // Any value other than kSelectMultiple means single selection. Switching to single with
    // several rows selected keeps one row through SetListIndex(ListIndex()).
    m_selectionType = type == kSelectMultiple ? kSelectMultiple : kSelectSingle;
    m_view->setSelectionMode(m_selectionType == kSelectMultiple ? QAbstractItemView::ExtendedSelection
                                                                : QAbstractItemView::SingleSelection);
    if (m_selectionType == kSelectSingle && m_model->selectedCount() > 1) SetListIndex(ListIndex());
}

void Listbox::SetEnableDragReorder(bool on) {
    m_model->setDragReorder(on);
    // The mode sets dragging and dropping too: the list's own choices last.
    m_view->setDragDropMode(on ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
    m_view->setDefaultDropAction(on ? Qt::MoveAction : Qt::IgnoreAction);
    m_view->setDropIndicatorShown(on);
    m_view->setDragEnabled(on);
    // Drops stay on when file types are accepted, even with reordering off.
    m_view->setAcceptDrops(on || !m_acceptedTypes.empty());
}

void Listbox::SetDefaultRowHeight(int px) {
    m_defaultRowHeight = px;
    applyRowHeight();
}

void Listbox::applyRowHeight() {
    // Without a set height, rows are the font's height plus 4 px, so a font 15 px high gives rows
    // of 19 px. A minimum section size of 1 lets small explicit heights take effect.
    const int h = m_defaultRowHeight > 0 ? m_defaultRowHeight : m_view->fontMetrics().height() + 4;
    m_view->verticalHeader()->setMinimumSectionSize(1);
    m_view->verticalHeader()->setDefaultSectionSize(h);
}

void Listbox::SetScrollBarHorizontal(bool on) {
    m_scrollH = on;
    applyScrollBars();
}

void Listbox::SetScrollBarVertical(bool on) {
    m_scrollV = on;
    applyScrollBars();
}

void Listbox::SetAutoHideScrollbars(bool on) {
    m_autoHide = on;
    applyScrollBars();
}

void Listbox::applyScrollBars() {
    // With AutoHide, an enabled bar appears only when the content overflows; without it, an
    // enabled bar is always shown. A disabled bar is never shown.
    const auto shown = m_autoHide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
    m_view->setHorizontalScrollBarPolicy(m_scrollH ? shown : Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(m_scrollV ? shown : Qt::ScrollBarAlwaysOff);
}

void Listbox::SetBorder(bool on) {
    m_border = on;
    m_view->setFrameShape(on ? QFrame::StyledPanel : QFrame::NoFrame);
}

void Listbox::SetGridLinesHorizontal(int v) {
    m_gridH = v;
    // The table's grid is all or nothing, so a value above 0 in either direction shows both kinds
    // of line.
    m_view->setShowGrid(m_gridH > 0 || m_gridV > 0);
}

void Listbox::SetGridLinesVertical(int v) {
    m_gridV = v;
    m_view->setShowGrid(m_gridH > 0 || m_gridV > 0);
}

void Listbox::SetColumnsResizable(bool on) {
    m_columnsResizable = on;
    m_view->horizontalHeader()->setSectionResizeMode(on ? QHeaderView::Interactive : QHeaderView::Fixed);
}

// ---- rows ----

void Listbox::AddRow(std::vector<std::string> cells) {
    m_model->appendRow(std::move(cells));
    m_lastIndex = m_model->count() - 1;
}

// An out-of-range source row adds nothing and leaves m_lastIndex as it was.
void Listbox::AddRowCopy(const Listbox &from, int row) {
    if (row < 0 || row >= from.m_model->count()) return;
    m_model->appendRowCopy(*from.m_model, row);
    m_lastIndex = m_model->count() - 1;
}

void Listbox::AddRowCells(CellSet cells) {
    m_model->appendRowCells(std::move(cells));
    m_lastIndex = m_model->count() - 1;
}

CellSet Listbox::RowCells(int row) const {
    if (row < 0 || row >= m_model->count()) return {};
    return m_model->rowCells(row);
}

void Listbox::AddRowOver(const Listbox &from, int row, int width,
                         std::vector<std::pair<std::uint32_t, std::string>> cells) {
    if (row < 0 || row >= from.m_model->count()) return;
    // A negative width is passed as 0.
    m_model->appendRowOver(*from.m_model, row, static_cast<std::size_t>(std::max(width, 0)),
                           std::move(cells));
    m_lastIndex = m_model->count() - 1;
}

void Listbox::InsertRow(int row, std::vector<std::string> cells) {
    // Out-of-range positions are clamped: -5 inserts at the top and any row past the end appends.
    row = std::clamp(row, 0, m_model->count());
    m_model->insertRow(row, std::move(cells));
    m_lastIndex = row;
}

void Listbox::RemoveRow(int row) {
    if (row < 0 || row >= m_model->count()) return;
    // Read before the removal, after which the index names another row. Change fires only when a
    // selected row went away.
    const bool wasSelected = m_model->selected(row);
    m_model->removeRow(row);
    // Keeps the last index within the rows, and makes it -1 when the list is now empty.
    if (m_lastIndex >= m_model->count()) m_lastIndex = m_model->count() - 1;
    if (wasSelected) fireChange();
}

void Listbox::DeleteAllRows() {
    const bool hadSelection = m_model->selectedCount() > 0;
    m_model->clear();
    m_lastIndex = -1;
    if (hadSelection) fireChange();
}

int Listbox::CellType(int row, int column) const {
    return m_model->editable(row, column) ? kTypeEditable : kTypeDefault;
}

void Listbox::SetCellType(int row, int column, int type) {
    m_model->setEditable(row, column, type == kTypeEditable);
}

// A column of 0 or more gives that heading, or "" past the end. A negative column gives all
// headings joined by tabs, the form SetHeading(-1) takes.
std::string Listbox::Heading(int column) const {
    const auto &h = m_model->headings();
    if (column >= 0)
        return static_cast<std::size_t>(column) < h.size() ? h[static_cast<std::size_t>(column)] : "";
    std::string all;
    for (std::size_t i = 0; i < h.size(); ++i) {
        if (i) all += '\t';
        all += h[i];
    }
    return all;
}

// -1 splits the text on tabs into all headings; any other negative column is ignored.
void Listbox::SetHeading(int column, std::string text) {
    if (column == -1)
        m_model->setHeadings(splitOn(text, '\t'));
    else if (column >= 0)
        m_model->setHeading(column, std::move(text));
}

// ---- selection ----

bool Listbox::Selected(int row) const { return row >= 0 && row < m_model->count() && m_model->selected(row); }

// In single selection, selecting a row first deselects every other selected row, starting from the
// first selected one. Change fires once if any state changed, so selecting a row that is already
// the only selection fires nothing.
void Listbox::SetSelected(int row, bool on) {
    if (row < 0 || row >= m_model->count()) return;
    bool changed = false;
    if (on && m_selectionType == kSelectSingle && m_model->selectedCount() > 0) {
        for (int r = m_model->firstSelected(); r >= 0 && r < m_model->count(); ++r)
            if (r != row) changed |= m_model->setSelected(r, false);
    }
    changed |= m_model->setSelected(row, on);
    if (changed) fireChange();
}

// Makes `row` the only selected row. A row out of range, such as -1, just clears the selection.
void Listbox::SetListIndex(int row) {
    bool changed = false;
    if (m_model->selectedCount() > 0)
        for (int r = m_model->firstSelected(); r < m_model->count(); ++r)
            if (r != row) changed |= m_model->setSelected(r, false);
    if (row >= 0 && row < m_model->count()) changed |= m_model->setSelected(row, true);
    if (changed) fireChange();
}

// On a reset, restores the widths saved by aboutToReset when the column count is unchanged, and
// otherwise recomputes them from ColumnWidths. It then puts back the current row and the scroll
// position. A reset or a selection change then pushes the model's selection into the view.
void Listbox::onFlushed(bool reset, bool selection) {
    if (reset) {
        if (static_cast<int>(m_savedSections.size()) == m_model->columnCount()) {
            QHeaderView *h = m_view->horizontalHeader();
            for (int c = 0; c < m_model->columnCount(); ++c) {
                const int w = m_savedSections[static_cast<std::size_t>(c)];
                h->setSectionHidden(c, w <= 0);
                if (w > 0) h->resizeSection(c, w);
            }
        } else {
            applyColumnWidths();
        }
        m_savedSections.clear();
        // A reset forgets the focus row and may scroll: put both back.
        const int current = m_model->currentRow();
        if (current >= 0) {
            // m_syncing keeps the currentRowChanged handler from writing this back into the model.
            // NoUpdate moves the focus row without touching the selection.
            m_syncing = true;
            // The saved column is clamped to the last existing column, which matters when the
            // columns shrank.
            const int column = std::min(m_savedColumn, m_model->columnCount() - 1);
            m_view->selectionModel()->setCurrentIndex(m_model->index(current, column),
                                                      QItemSelectionModel::NoUpdate);
            m_syncing = false;
        }
        if (m_savedScroll >= 0) m_view->verticalScrollBar()->setValue(m_savedScroll);
        m_savedScroll = -1;
    }
    if (reset || selection) syncViewSelection();
}

// Builds the view's selection from runs of consecutive selected rows, one range per run spanning
// every column, so rows 2, 3, 4 and 7 give two ranges. Only rows the view already has (rowCount)
// are included. ClearAndSelect replaces the view's selection entirely, and m_syncing stops the
// selectionChanged handler from echoing it back.
void Listbox::syncViewSelection() {
    QItemSelection sel;
    const int n = std::min(m_model->count(), m_model->rowCount());
    const int lastColumn = m_model->columnCount() - 1;
    if (m_model->selectedCount() > 0) {
        for (int r = 0; r < n;) {
            if (!m_model->selected(r)) {
                ++r;
                continue;
            }
            int end = r;
            while (end + 1 < n && m_model->selected(end + 1)) ++end;
            sel.select(m_model->index(r, 0), m_model->index(end, lastColumn));
            r = end + 1;
        }
    }
    m_syncing = true;
    m_view->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    m_syncing = false;
}

// ---- events ----

void Listbox::fireChange() {
    if (eventsLive()) Change.raise(*this);
}

// Returns whether a handler took the key, and false with no handler or while events are off.
bool Listbox::fireKeyDown(const std::string &key, bool command) {
    if (!eventsLive() || !KeyDown.bound()) return false;
    // The previous key state is saved and restored on scope exit. So a KeyDown raised from within
    // a handler gives the outer event its own values back when it returns.
    const auto restore = OnScopeExit([in = g_inKeyEvent, cmd = g_keyCommand] {
        g_inKeyEvent = in;
        g_keyCommand = cmd;
    });
    g_inKeyEvent = true;
    g_keyCommand = command;
    return KeyDown.raise(*this, key);
}

// False when neither the focus widget nor its parent is a list view.
bool ListSelectAll(QWidget *focus) {
    // The focus is on the list's view or on its viewport.
    auto *view = dynamic_cast<ListView *>(focus);
    if (!view && focus) view = dynamic_cast<ListView *>(focus->parentWidget());
    if (!view) return false;
    view->selectAllAsCtrlA();
    return true;
}

// During a KeyDown, answers from the event's own modifiers; at other times, from the keyboard's
// state at the moment of the call.
bool Listbox::CommandKeyDown() {
    if (g_inKeyEvent) return g_keyCommand;
    return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
}

bool Listbox::fireCellClick(int row, int column, int x, int y) {
    return eventsLive() && CellClick.raise(*this, row, column, x, y);
}

void Listbox::fireDoubleClick() {
    if (eventsLive()) DoubleClick.raise(*this);
}

void Listbox::fireDrop(DragItem &items, int action) {
    if (eventsLive()) DropObject.raise(*this, items, action);
}

namespace {
// When set, contextualClick asks it for the index of the chosen item instead of showing a menu.
std::function<int(const MenuItem &)> g_scriptedContextualChoice;
}

void Listbox::setScriptedContextualChoice(std::function<int(const MenuItem &)> choose) {
    g_scriptedContextualChoice = std::move(choose);
}

// Raises ConstructContextualMenu to fill a menu, and stops when no handler is bound, the handler
// returns false or it adds no items. A scripted choice that is negative, or that Item() does not
// resolve, picks nothing. Otherwise a QMenu runs modally at the click, and the chosen item, if
// any, is handed to ContextualMenuAction after the menu closes.
void Listbox::contextualClick(int x, int y, const QPoint &globalPos) {
    if (!eventsLive() || !ConstructContextualMenu.bound()) return;
    MenuItem base;
    if (!ConstructContextualMenu.raise(*this, base, x, y) || base.Count() == 0) return;
    if (g_scriptedContextualChoice) {
        const int i = g_scriptedContextualChoice(base);
        if (MenuItem *chosen = i >= 0 ? base.Item(i) : nullptr) ContextualMenuAction.raise(*this, *chosen);
        return;
    }
    QMenu menu(m_view);
    MenuItem *chosen = nullptr;
    FillQtMenu(menu, base, [&chosen](MenuItem &item) { chosen = &item; });
    menu.exec(globalPos);
    if (chosen) ContextualMenuAction.raise(*this, *chosen);
}

// Both paint events give false when events are not live, so the delegate draws the defaults.
bool Listbox::paintBackground(Graphics &g, int row, int column) {
    return eventsLive() && CellBackgroundPaint.raise(*this, g, row, column);
}

bool Listbox::paintText(Graphics &g, int row, int column, int x, int y) {
    return eventsLive() && CellTextPaint.raise(*this, g, row, column, x, y);
}

} // namespace vt
