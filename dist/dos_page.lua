-- The manual page as DOS text: pandoc reads the Markdown, this filter lays
-- the page out, and pandoc's plain writer fills every paragraph.
--
--   pandoc -f commonmark_x-smart -t plain --columns=79 --lua-filter dos_page.lua
--
-- Level-1 headings start at the left margin, level-2 headings are upper
-- case there, level-3 headings sit two columns in, and the body is indented
-- four columns. Paragraphs fill the width (--columns) from wherever they
-- start; lists keep their bullets ("-") and numbers with the text hanging
-- after them; a definition's text sits under its term, four columns further
-- in; tables become aligned columns under a dashed header, two blanks
-- apart, with long cells filled within their column; code blocks keep their
-- lines, four columns further in. Inline code with a blank in it is put in
-- double quotes (unless it is all of its paragraph, term or cell) and a link
-- keeps its address in parentheses. What is not ASCII is spelt in ASCII.
-- The whole page comes out as one plain block: make_dist.py ends its lines
-- with CR LF and refuses a line wider than the page.

PANDOC_VERSION:must_be_at_least("2.17")     -- pandoc.write

local WIDTH = PANDOC_WRITER_OPTIONS.columns
local BODY = 4      -- indent of the body under the headings
local STEP = 4      -- further indent of code, definitions and quotes
local GAP = 2       -- blanks between table columns
local KEEP = 24     -- quoted inline code up to this long is not broken at its blanks

local SPELLING = {
  ["\u{2014}"] = "--", ["\u{2013}"] = "-", ["\u{2010}"] = "-", ["\u{2011}"] = "-",
  ["\u{2212}"] = "-", ["\u{2018}"] = "'", ["\u{2019}"] = "'", ["\u{201C}"] = '"',
  ["\u{201D}"] = '"', ["\u{00AB}"] = '"', ["\u{00BB}"] = '"', ["\u{2026}"] = "...",
  ["\u{2022}"] = "-", ["\u{00D7}"] = "x", ["\u{2192}"] = "->", ["\u{2190}"] = "<-",
  ["\u{2264}"] = "<=", ["\u{2265}"] = ">=", ["\u{00B1}"] = "+/-", ["\u{00B0}"] = " deg",
  ["\u{00B5}"] = "u", ["\u{00A9}"] = "(c)", ["\u{00A0}"] = " ", ["\u{202F}"] = " ",
  ["\u{00E9}"] = "e", ["\u{00E8}"] = "e", ["\u{00E4}"] = "a", ["\u{00F6}"] = "o",
  ["\u{00FC}"] = "u", ["\u{00EF}"] = "i", ["\u{00DF}"] = "ss",
}

local function ascii(text)
  return (text:gsub(utf8.charpattern, function(c)
    if #c == 1 then return c end
    return SPELLING[c] or error(string.format("no ASCII spelling for U+%04X in %q", utf8.codepoint(c), text))
  end))
end

-- Inlines ------------------------------------------------------------------

local function quoted(code)
  local text = '"' .. ascii(code.text) .. '"'
  if not text:find(" ") then return pandoc.Str(ascii(code.text)) end
  if #text <= KEEP then return pandoc.Str(text) end     -- one unbreakable word
  local words = {}
  for word in text:gmatch("%S+") do
    if #words > 0 then words[#words + 1] = pandoc.Space() end
    words[#words + 1] = pandoc.Str(word)
  end
  return words
end

-- Inline code that is all of its paragraph, term or cell reads as it is.
local function lone_code(inlines)
  if #inlines == 1 and inlines[1].t == "Code" then inlines[1] = pandoc.Str(ascii(inlines[1].text)) end
  return inlines
end

local function contents(el) return el.content end

local plain_inlines = {
  Str = function(s) return pandoc.Str(ascii(s.text)) end,
  Code = quoted,
  Link = function(link)
    local target, shown = link.target, pandoc.utils.stringify(link.content)
    if target == "" or target:sub(1, 1) == "#" or target == shown or target == "mailto:" .. shown then
      return link.content
    end
    local out = link.content
    out:extend({pandoc.Space(), pandoc.Str("(" .. ascii(target) .. ")")})
    return out
  end,
  Image = function(image) return image.caption end,
  Strikeout = contents, Subscript = contents, Superscript = contents,
  Underline = contents, SmallCaps = contents,
  RawInline = function(raw)
    if raw.format == "html" and raw.text:match("^<[bB][rR]%s*/?>$") then return pandoc.LineBreak() end
    return {}
  end,
}

-- Blocks -------------------------------------------------------------------

local function split(text)
  local lines = {}
  for line in (text .. "\n"):gmatch("(.-)\n") do lines[#lines + 1] = line:gsub("%s+$", "") end
  while #lines > 0 and lines[#lines] == "" do lines[#lines] = nil end
  return lines
end

-- BLOCKS filled by pandoc's plain writer to WIDTH columns.
local function filled(blocks, width)
  return split(pandoc.write(pandoc.Pandoc(blocks), "plain", {columns = math.max(width, 1)}))
end

-- LINES moved N columns right; the first one starts with FIRST instead.
local function shift(lines, n, first)
  local pad = string.rep(" ", n)
  for i, line in ipairs(lines) do
    local lead = (i == 1 and first) or pad
    lines[i] = line == "" and lead:gsub("%s+$", "") or lead .. line
  end
  return lines
end

local function append(out, lines, gap)
  if #lines == 0 then return end
  if gap and #out > 0 then out[#out + 1] = "" end
  table.move(lines, 1, #lines, #out + 1, out)
end

local layout = {}

-- BLOCKS laid out in WIDTH columns, a blank line between them unless TIGHT.
local function render(blocks, width, tight)
  local out = {}
  for _, block in ipairs(blocks) do
    local lay = layout[block.t]
    append(out, lay and lay(block, width) or filled({block}, width), not tight)
  end
  return out
end

function layout.CodeBlock(code)
  local lines = {}
  for line in (ascii(code.text) .. "\n"):gmatch("(.-)\n") do
    lines[#lines + 1] = line:gsub("([^\t]*)\t", function(s) return s .. string.rep(" ", 4 - #s % 4) end)
  end
  return shift(split(table.concat(lines, "\n")), STEP)
end

function layout.BlockQuote(quote, width) return shift(render(quote.content, width - STEP), STEP) end
function layout.Div(div, width) return render(div.content, width) end
function layout.HorizontalRule() return {} end
function layout.RawBlock(raw) return raw.format == "plain" and split(raw.text) or {} end
function layout.Header(h, width) return filled({pandoc.Plain(h.content)}, width) end

local function list(items, marks, width)
  local hang, loose = 0, false
  for _, mark in ipairs(marks) do hang = math.max(hang, #mark + 1) end
  for _, item in ipairs(items) do
    for _, block in ipairs(item) do loose = loose or block.t == "Para" end
  end
  local out = {}
  for i, item in ipairs(items) do
    local mark = marks[i] .. string.rep(" ", hang - #marks[i])
    append(out, shift(render(item, width - hang, not loose), hang, mark), loose)
  end
  return out
end

function layout.BulletList(l, width)
  local marks = {}
  for i = 1, #l.content do marks[i] = "-" end
  return list(l.content, marks, width)
end

function layout.OrderedList(l, width)
  local attr, marks = l.listAttributes, {}
  local form = ({OneParen = "%d)", TwoParens = "(%d)"})[attr.delimiter] or "%d."
  for i = 1, #l.content do marks[i] = string.format(form, attr.start + i - 1) end
  return list(l.content, marks, width)
end

function layout.DefinitionList(l, width)
  local out = {}
  for _, entry in ipairs(l.content) do
    local lines = filled({pandoc.Plain(entry[1])}, width)
    for k, definition in ipairs(entry[2]) do
      if k > 1 then lines[#lines + 1] = "" end
      local body = shift(render(definition, width - STEP), STEP)
      table.move(body, 1, #body, #lines + 1, lines)
    end
    append(out, lines, true)
  end
  return out
end

function layout.Table(tbl, width)
  local t = pandoc.utils.to_simple_table(tbl)
  local rows = {t.headers}
  table.move(t.rows, 1, #t.rows, 2, rows)
  local columns = #t.aligns
  -- Each column as wide as its widest cell, then the widest columns give
  -- a column at a time until the table fits, down to their longest word
  -- (or 12 columns for a longer one).
  local widths, floors, total = {}, {}, GAP * (columns - 1)
  for k = 1, columns do
    widths[k], floors[k] = 1, 1
    for _, row in ipairs(rows) do
      for _, line in ipairs(filled(row[k] or {}, 100000)) do
        widths[k] = math.max(widths[k], #line)
        for word in line:gmatch("%S+") do floors[k] = math.max(floors[k], math.min(#word, 12)) end
      end
    end
    total = total + widths[k]
  end
  while total > width do
    local widest
    for k = 1, columns do
      if widths[k] > floors[k] and (not widest or widths[k] > widths[widest]) then widest = k end
    end
    if not widest then break end
    widths[widest], total = widths[widest] - 1, total - 1
  end

  local function lay(row, heading)
    local cells, height = {}, 1
    for k = 1, columns do
      cells[k] = filled(row[k] or {}, widths[k])
      height = math.max(height, #cells[k])
    end
    local lines = {}
    for n = 1, height do
      local parts = {}
      for k = 1, columns do
        local text = cells[k][n] or ""
        local room = widths[k] - #text
        local align = heading and "AlignLeft" or tostring(t.aligns[k])
        local left = align == "AlignRight" and room or align == "AlignCenter" and room // 2 or 0
        parts[k] = string.rep(" ", left) .. text .. string.rep(" ", room - left)
      end
      lines[n] = table.concat(parts, string.rep(" ", GAP)):gsub("%s+$", "")
    end
    return lines
  end

  local out, rule = {}, {}
  if #t.headers > 0 then
    out = lay(t.headers, true)
    for k = 1, columns do rule[k] = string.rep("-", widths[k]) end
    out[#out + 1] = table.concat(rule, string.rep(" ", GAP))
  end
  local laid, spaced = {}, false
  for n = 2, #rows do
    laid[#laid + 1] = lay(rows[n])
    spaced = spaced or #laid[#laid] > 1
  end
  for n, lines in ipairs(laid) do append(out, lines, spaced and n > 1) end
  return out
end

-- The page -----------------------------------------------------------------

local function heading(h)
  if h.level == 2 then
    h = h:walk({Str = function(s) return pandoc.Str(pandoc.text.upper(s.text)) end})
  end
  local indent = ({[1] = 0, [2] = 0, [3] = 2})[h.level] or BODY
  return shift(filled({pandoc.Plain(h.content)}, WIDTH - indent), indent)
end

function Pandoc(doc)
  doc = doc:walk({
    Para = function(p) p.content = lone_code(p.content) return p end,
    Plain = function(p) p.content = lone_code(p.content) return p end,
    Header = function(h) h.content = lone_code(h.content) return h end,
    DefinitionList = function(l)
      for _, entry in ipairs(l.content) do entry[1] = lone_code(entry[1]) end
      return l
    end,
  }):walk(plain_inlines)
  local page = {}
  for _, block in ipairs(doc.blocks) do
    if block.t == "Header" then
      append(page, heading(block), true)
    else
      append(page, shift(render({block}, WIDTH - BODY), BODY), true)
    end
  end
  return pandoc.Pandoc({pandoc.RawBlock("plain", table.concat(page, "\n"))}, doc.meta)
end
