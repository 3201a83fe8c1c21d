#!/usr/bin/env python3
"""Writes a large restaurant for the two sandbox servers, for benchmarks.

    make-restaurant.py --out DIR [--orders N] [--lines N] [--menu-items N]
                       [--categories N] [--modifiers N] [--goods-groups N] [--seed N]

DIR gets:
  tovra7/          the point-of-sale fixture (tovra7_sandbox --fixture DIR/tovra7)
  merko5/          the inventory fixture (merko5_sandbox --fixture DIR/merko5)
  config/          detail-live.xml (every order of the day) and goods-groups.xml;
                   ${TOVRA7_PORT} stands for the point-of-sale sandbox's port
  expected.json    what a correct ingredient-detail and goods-group run writes:
                   rows, error rows, orders with rows, goods-group rows

The point-of-sale sandbox needs --var MERKO5_PORT=N and
--var MERKO5_PASSWORD=<password of expected.json> as with the example
restaurant. The same sizes and seed always give the same files.

Each order has --lines lines: dishes with two modifiers each, then a combo
whose components carry one modifier each. A quarter of the modifiers have
weight 0 (the report drops them), about one menu item in a hundred has no
write-off department (the inventory server reports it as an error line), and
menu items are broken down through recipes of raw ingredients, some of them
through a semi-finished product.
"""

import argparse
import json
import os
import random
import shutil
import sys
from xml.sax.saxutils import quoteattr

MERKO5_USER = "plugin"
MERKO5_PASSWORD = "Пароль-5"
DETAIL_PLUGIN_GUID = "{5E0B1A52-7C3D-4D7B-9B1F-2B6E7D1C4A10}"
GROUPS_PLUGIN_GUID = "{DDED9FE5-7B7D-414F-880A-361671AD25F9}"
CONNECTION_GUID = "{C4CC4C43-CF74-47AB-8B14-9CE8580D93F8}"
NO_DEPARTMENT = 1092

HEX = "0123456789ABCDEF"


def hex_value(c):
    return HEX.index(c) if c in HEX else 0


def xor_guid(text, key):
    """The inventory GUID of a point-of-sale GUID: every upper-case hex digit
    XORed with the key's digit at the same place, other characters kept."""
    if len(text) != len(key):
        return ""
    return "".join(HEX[hex_value(s) ^ hex_value(k)] if s in HEX else s for s, k in zip(text, key))


class Guids:
    """Random upper-case braced GUIDs, never the same one twice."""

    def __init__(self, rng):
        self.rng = rng
        self.seen = set()

    def new(self):
        while True:
            h = "%032X" % self.rng.getrandbits(128)
            g = "{%s-%s-%s-%s-%s}" % (h[:8], h[8:12], h[12:16], h[16:20], h[20:])
            if g not in self.seen:
                self.seen.add(g)
                return g


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def tsv(path, comment, header, rows):
    lines = ["# " + comment, "\t".join(header)]
    lines += ["\t".join(str(cell) for cell in row) for row in rows]
    write(path, "\n".join(lines) + "\n")


def parse_args(argv):
    p = argparse.ArgumentParser(description="Writes a large restaurant for the sandbox servers.")
    p.add_argument("--out", required=True, help="folder to write (created; files are replaced)")
    p.add_argument("--orders", type=int, default=2000)
    p.add_argument("--lines", type=int, default=20, help="lines per order")
    p.add_argument("--menu-items", type=int, default=50000)
    p.add_argument("--categories", type=int, default=2000)
    p.add_argument("--modifiers", type=int, default=20000)
    p.add_argument("--goods-groups", type=int, default=5000)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args(argv)
    for name in ("orders", "lines", "menu_items", "categories", "modifiers"):
        if getattr(a, name) < 1:
            p.error("--%s must be at least 1" % name.replace("_", "-"))
    if a.goods_groups < 3:
        p.error("--goods-groups must be at least 3 (root, menu group, one more)")
    return a


class Restaurant:
    def __init__(self, a):
        self.a = a
        self.rng = random.Random(a.seed)
        self.guids = Guids(self.rng)

    # The inventory goods-group tree: the root, the menu group right under it,
    # a few groups of the menu's kitchens and bars, and the rest spread over the
    # tree, about half of them directly under the root.
    def make_groups(self):
        rng, n = self.rng, self.a.goods_groups
        self.groups = [(1, self.guids.new(), "Товары", 0),
                       (2, self.guids.new(), "Меню ресторана", 1)]
        self.menu_group_rid = 2
        self.menu_group_guid = self.groups[1][1]
        menu_subgroups = max(1, min(50, (n - 2) // 10))
        for rid in range(3, n + 1):
            if rid < 3 + menu_subgroups:
                parent = 2
                name = "Цех %d" % (rid - 2)
            elif rng.random() < 0.5:
                parent = 1
                name = "Группа %d" % rid
            else:
                parent = rng.randrange(3, rid) if rid > 3 else 1
                name = "Подгруппа %d" % rid
            self.groups.append((rid, self.guids.new(), name, parent))
        self.menu_group_rids = [2] + list(range(3, 3 + menu_subgroups))
        self.other_group_rids = list(range(3 + menu_subgroups, n + 1)) or [1]
        self.root_children = sum(1 for g in self.groups if g[3] == 1)

    def make_menu(self):
        rng, a = self.rng, self.a
        self.categories = [(10000 + c, self.guids.new(), "Категория %d" % (c + 1))
                           for c in range(a.categories)]
        # Menu items: (ident, pos guid, name, category ident, modifier scheme).
        self.menu = []
        for i in range(a.menu_items):
            category = self.categories[rng.randrange(len(self.categories))][0]
            self.menu.append((100000 + i, self.guids.new(), "Блюдо %d" % (i + 1), category,
                              rng.randrange(0, 4)))
        # Modifiers: (ident, pos guid, name, weight); every fourth has no weight.
        self.modifiers = []
        for m in range(a.modifiers):
            weight = 0 if m % 4 == 0 else rng.choice((5, 10, 20, 30, 50))
            self.modifiers.append((500000 + m, self.guids.new(), "Добавка %d" % (m + 1), weight))

    # Inventory goods and recipes. Raw ingredients have no recipe; a
    # semi-finished product is made of 2 or 3 of them; a menu item of 1 to 3
    # ingredients, one in five of them semi-finished; a modifier of one raw
    # ingredient.
    def make_goods(self):
        rng, a = self.rng, self.a
        raw_count = max(20, a.menu_items // 25)
        semi_count = max(5, a.menu_items // 50)
        self.goods = []  # rid, guid, name, group, unit, department, price, error
        self.recipes = []  # goods rid, ingredient rid, quantity
        self.raw = []
        for r in range(raw_count):
            rid = 1000000 + r
            unit = rng.choice((2, 2, 2, 4))
            self.goods.append((rid, self.guids.new(), "Сырьё %d" % (r + 1),
                               rng.choice(self.other_group_rids), unit, 0,
                               "%.2f" % rng.uniform(0.01, 2.0), 0))
            self.raw.append(rid)
        self.semi_parts = {}
        for s in range(semi_count):
            rid = 2000000 + s
            self.goods.append((rid, self.guids.new(), "Полуфабрикат %d" % (s + 1),
                               rng.choice(self.other_group_rids), 2, 0, "", 0))
            parts = rng.sample(self.raw, rng.randint(2, 3))
            self.semi_parts[rid] = parts
            for part in parts:
                self.recipes.append((rid, part, rng.choice((0.2, 0.25, 0.5, 0.6))))
        semi = sorted(self.semi_parts)
        # Ingredient rows per portion of each menu item or modifier, and
        # whether the inventory server reports it as an error instead.
        self.rows_per_portion = {}
        self.fails = {}
        self.menu_rid = {}
        for i, (_ident, guid, name, _category, _scheme) in enumerate(self.menu):
            rid = 3000000 + i
            self.menu_rid[guid] = rid
            department = 0 if rng.random() < 0.01 else rng.choice((1, 2))
            self.goods.append((rid, xor_guid(guid, self.menu_group_guid), name,
                               rng.choice(self.menu_group_rids), 6, department, "", 0))
            rows = 0
            for _ in range(rng.randint(1, 3)):
                if rng.random() < 0.25:
                    part = rng.choice(semi)
                    rows += len(self.semi_parts[part])
                    quantity = rng.choice((50, 100, 150, 200))
                else:
                    part = rng.choice(self.raw)
                    rows += 1
                    quantity = rng.choice((5, 10, 30, 80, 120, 200))
                self.recipes.append((rid, part, quantity))
            self.rows_per_portion[rid] = rows
            self.fails[rid] = department == 0
        for m, (_ident, guid, name, weight) in enumerate(self.modifiers):
            rid = 4000000 + m
            self.menu_rid[guid] = rid
            self.goods.append((rid, xor_guid(guid, self.menu_group_guid), name,
                               self.menu_group_rids[0], 5, 1, "", 0))
            self.recipes.append((rid, rng.choice(self.raw), max(weight, 1)))
            self.rows_per_portion[rid] = 1
            self.fails[rid] = False

    # Orders and what the report must make of them.
    def make_orders(self):
        rng, a = self.rng, self.a
        # (guid, name, category id, remind time, dish lines, combo component lines)
        self.orders = []
        self.expected_rows = 0
        self.expected_errors = 0
        self.orders_with_rows = 0
        weight = {guid: w for (_i, guid, _n, w) in self.modifiers}
        for o in range(a.orders):
            guid = self.guids.new()
            remind = "2024-03-%02dT%02d:%02d:%02d" % (rng.randint(1, 28), rng.randint(9, 22),
                                                     rng.randrange(60), rng.randrange(60))
            # Each line: (element name, menu item, quantity text, [(modifier, count text)])
            lines = []
            budget = a.lines
            dish_budget = max(1, (a.lines * 3) // 5)
            while budget > 0 and a.lines - budget < dish_budget:
                item = self.menu[rng.randrange(len(self.menu))]
                modis = [self.modifiers[rng.randrange(len(self.modifiers))]
                         for _ in range(min(2, budget - 1))]
                lines.append(("Dish", item, rng.choice(("1000", "2000", "500")),
                              [(mod, rng.choice(("1", "1", "2"))) for mod in modis]))
                budget -= 1 + len(modis)
            combo = []
            while budget > 0:
                item = self.menu[rng.randrange(len(self.menu))]
                modis = [self.modifiers[rng.randrange(len(self.modifiers))]
                         for _ in range(min(1, budget - 1))]
                combo.append(("Component", item, "1", [(mod, "1") for mod in modis]))
                budget -= 1 + len(modis)
            self.orders.append((guid, "Заказ %d" % (o + 1), rng.randint(1, 3), remind, lines,
                                combo))
            # The rows this order gives: ingredient rows of every line that
            # stays (modifiers of weight 0 are dropped), then one error row per
            # distinct goods that fails.
            rows = 0
            failed = set()
            for (_kind, item, _q, modis) in lines + combo:
                rid = self.menu_rid[item[1]]
                if self.fails[rid]:
                    failed.add(rid)
                else:
                    rows += self.rows_per_portion[rid]
                for (mod, _count) in modis:
                    if weight[mod[1]] >= 1:
                        rows += self.rows_per_portion[self.menu_rid[mod[1]]]
            self.expected_rows += rows + len(failed)
            self.expected_errors += len(failed)
            if rows + len(failed) > 0:
                self.orders_with_rows += 1

    def write_tovra7(self, out):
        d = os.path.join(out, "tovra7")
        write(os.path.join(d, "functions.xml"),
              '<?xml version="1.0" encoding="utf-8"?>\n<Functions>\n' +
              "".join('  <Function name="%s"/>\n' % f for f in
                      ("GetFunctions", "GetRefData", "GetUsageValue", "GetOrder", "GetOrderList")) +
              "</Functions>\n")
        write(os.path.join(d, "usage-values.xml"),
              '<?xml version="1.0" encoding="utf-8"?>\n<UsageValues>\n'
              '  <Value name="Plugins configurations" param="101" id="201"/>\n'
              '  <Value name="Plugins configurations" param="102" id="202"/>\n'
              "</UsageValues>\n")
        write(os.path.join(d, "blobs", "detail-settings.xml"),
              '<?xml version="1.0" encoding="utf-8"?>\n<xmlConfig>\n  <IngredientConfig>\n'
              "    <RIDGroupMenuMerko>%d</RIDGroupMenuMerko>\n    <LogLevel>1</LogLevel>\n"
              "    <LinkConfig>%s</LinkConfig>\n  </IngredientConfig>\n</xmlConfig>\n"
              % (self.menu_group_rid, CONNECTION_GUID))
        refs = os.path.join(d, "references")

        def items(name, rows):
            write(os.path.join(refs, name + ".xml"), '<?xml version="1.0" encoding="utf-8"?>\n'
                  "<Items>\n" + "".join(rows) + "</Items>\n")

        items("LinkedSystemsTypes", [
            '  <Item Ident="101" GUIDString="%s" Name="Ingredient detail (Merko5)"/>\n'
            % DETAIL_PLUGIN_GUID,
            '  <Item Ident="102" GUIDString="%s" Name="Goods groups (Merko5)"/>\n'
            % GROUPS_PLUGIN_GUID])
        items("LinkedSystemsConfs", [
            '  <Item Ident="201" GUIDString="{9756487D-D627-4B34-9285-66875BF7495F}" '
            'Name="Ingredient detail settings">\n'
            '    <BlobData><CONFIGRAWXML file="blobs/detail-settings.xml"/></BlobData>\n'
            "  </Item>\n",
            '  <Item Ident="202" GUIDString="{30E91BA4-CB4D-4800-9495-B16A9E0A9F20}" '
            'Name="Goods groups settings"/>\n'])
        items("MERKOCONFIGS", [
            '  <Item GUIDString="%s" Name="Warehouse (Merko5)" Active="1" MerkoHost="127.0.0.1" '
            'MerkoHttpPort="${MERKO5_PORT:-8085}" MerkoUser="${MERKO5_USER:-%s}" '
            'MerkoPass="${MERKO5_PASSWORD:-plugin}" MerkoServ="127.0.0.1:${MERKO5_PORT:-8085}"/>\n'
            % (CONNECTION_GUID, MERKO5_USER)])
        items("UNCHANGEABLEORDERTYPES", [
            '  <Item Ident="%d" GUIDString="%s" Name="%s"/>\n' % t for t in (
                (1, "{755D5902-8230-4FEC-8855-4E56315A01D4}", "Зал"),
                (2, "{FEE7A4BE-995A-46EE-B25B-9EDDEF84DB84}", "Доставка"),
                (3, "{CECDD24A-03DD-419A-9851-CE9B1D4D7495}", "Самовывоз"))])
        items("CategList", ['  <Item Ident="%d" GUIDString="%s" Name=%s/>\n'
                            % (ident, guid, quoteattr(name))
                            for (ident, guid, name) in self.categories])
        items("MenuItems", [
            '  <Item Ident="%d" Code="%d" GUIDString="%s" Name=%s Parent="%d" ModiScheme="%d"/>\n'
            % (ident, ident, guid, quoteattr(name), parent, scheme)
            for (ident, guid, name, parent, scheme) in self.menu])
        items("Modifiers", ['  <Item Ident="%d" GUIDString="%s" Name=%s Weight="%d"/>\n'
                            % (ident, guid, quoteattr(name), weight)
                            for (ident, guid, name, weight) in self.modifiers])

        def line(kind, item, quantity, modis):
            attr = "quantity" if kind == "Dish" else "count"
            text = '<%s %s="%s" guid="%s" code="%d" name=%s>' % (
                kind, attr, quantity, item[1], item[0], quoteattr(item[2]))
            for (mod, count) in modis:
                text += '<Modi count="%s" guid="%s" code="%d" name=%s/>' % (
                    count, mod[1], mod[0], quoteattr(mod[2]))
            return text + "</%s>" % kind

        per_file = 500
        for start in range(0, len(self.orders), per_file):
            parts = ['<?xml version="1.0" encoding="utf-8"?>\n<Orders>\n']
            for (guid, name, category, remind, lines, combo) in self.orders[start:start + per_file]:
                parts.append('  <Order guid="%s" orderName=%s><OrderCategory id="%d"/>'
                             '<Session remindTime="%s">'
                             % (guid, quoteattr(name), category, remind))
                parts.extend(line(*l) for l in lines)
                if combo:
                    item = self.menu[0]
                    parts.append('<Combo count="1" guid="%s" code="%d" name="Комплекс">'
                                 % (item[1], item[0]))
                    parts.extend(line(*l) for l in combo)
                    parts.append("</Combo>")
                parts.append("</Session></Order>\n")
            parts.append("</Orders>\n")
            write(os.path.join(d, "orders", "orders-%05d.xml" % (start // per_file + 1)),
                  "".join(parts))

    def write_merko5(self, out):
        d = os.path.join(out, "merko5")
        tsv(os.path.join(d, "account.tsv"), "The account of the request bodies.",
            ("user", "password"), [(MERKO5_USER, MERKO5_PASSWORD)])
        tsv(os.path.join(d, "groups.tsv"), "Goods groups; parent_rid 0 marks the root.",
            ("rid", "guid", "name", "parent_rid"), self.groups)
        tsv(os.path.join(d, "units.tsv"), "Units of measure.",
            ("rid", "guid", "name", "group_rid", "group_name", "coeff", "base"),
            [(1, "{6D6B0206-0000-4000-8000-000000000001}", "кг", 1, "Масса", 1, 1),
             (2, "{6D6B0206-0000-4000-8000-000000000002}", "г", 1, "Масса", 0.001, 0),
             (3, "{6D6B0206-0000-4000-8000-000000000003}", "л", 2, "Объём", 1, 1),
             (4, "{6D6B0206-0000-4000-8000-000000000004}", "мл", 2, "Объём", 0.001, 0),
             (5, "{6D6B0206-0000-4000-8000-000000000005}", "шт", 3, "Штучные", 1, 1),
             (6, "{6D6B0206-0000-4000-8000-000000000006}", "порц", 3, "Штучные", 1, 0)])
        tsv(os.path.join(d, "departments.tsv"), "Write-off departments.",
            ("rid", "guid", "name"),
            [(1, "{6D6B0106-0000-4000-8000-000000000001}", "Кухня"),
             (2, "{6D6B0106-0000-4000-8000-000000000002}", "Бар")])
        tsv(os.path.join(d, "goods.tsv"), "Raw ingredients, semi-finished goods, menu, modifiers.",
            ("rid", "guid", "name", "group_rid", "unit_rid", "department_rid", "price", "error"),
            self.goods)
        tsv(os.path.join(d, "recipes.tsv"), "Quantity of each ingredient per unit of the goods.",
            ("goods_rid", "ingredient_rid", "quantity"), self.recipes)

    def write_configs(self, out):
        d = os.path.join(out, "config")
        values = "".join("          <paramsLstValue>%s</paramsLstValue>\n" % o[0]
                         for o in self.orders)
        write(os.path.join(d, "detail-live.xml"),
              '<?xml version="1.0" encoding="utf-8"?>\n<pluginConfig>\n'
              "  <cube>{2B88AFD4-47A7-414A-AEB8-5CB5BE098DEC}</cube>\n"
              "  <internal>\n    <logsFile>detail-live.log</logsFile>\n"
              "    <logsLevel>1</logsLevel>\n  </internal>\n"
              "  <callback>\n    <secureHTTPat>http://127.0.0.1:${TOVRA7_PORT}</secureHTTPat>\n"
              "    <HTTPUserName></HTTPUserName>\n    <HTTPPassword></HTTPPassword>\n"
              "  </callback>\n"
              "  <runParam>\n    <dataFile>detail-live.xml</dataFile>\n"
              "    <dataMode>loadData</dataMode>\n    <paramsList>\n      <param>\n"
              "        <fieldName>orderguids</fieldName>\n        <paramValue>\n" + values +
              "        </paramValue>\n      </param>\n    </paramsList>\n  </runParam>\n"
              "  <configInfo>\n    <pluginGUID>%s</pluginGUID>\n  </configInfo>\n"
              "</pluginConfig>\n" % DETAIL_PLUGIN_GUID)
        write(os.path.join(d, "goods-groups.xml"),
              '<?xml version="1.0" encoding="utf-8"?>\n<pluginConfig>\n'
              "  <cube>{741E68B9-0017-4C67-A6E6-9C272AAB5502}</cube>\n"
              "  <internal>\n    <logsFile>goods-groups.log</logsFile>\n  </internal>\n"
              "  <callback>\n    <secureHTTPat>http://127.0.0.1:${TOVRA7_PORT}</secureHTTPat>\n"
              "    <HTTPUserName></HTTPUserName>\n    <HTTPPassword></HTTPPassword>\n"
              "  </callback>\n"
              "  <runParam>\n    <dataFile>goods-groups-cube.xml</dataFile>\n"
              "    <dataMode>loadData</dataMode>\n    <paramsList>\n      <param1>\n"
              "        <fieldName>MerkoConf</fieldName>\n        <paramValue>\n"
              "          <paramsLstValue>%s</paramsLstValue>\n        </paramValue>\n"
              "      </param1>\n    </paramsList>\n  </runParam>\n"
              "  <configInfo>\n    <pluginGUID>%s</pluginGUID>\n  </configInfo>\n"
              "</pluginConfig>\n" % (CONNECTION_GUID, GROUPS_PLUGIN_GUID))

    def expected(self):
        return {
            "orders": self.a.orders,
            "rows": self.expected_rows,
            "error_rows": self.expected_errors,
            "orders_with_rows": self.orders_with_rows,
            "goods_group_rows": 4 * self.root_children,
            "merko5_user": MERKO5_USER,
            "merko5_password": MERKO5_PASSWORD,
        }


def main(argv):
    a = parse_args(argv)
    r = Restaurant(a)
    r.make_groups()
    r.make_menu()
    r.make_goods()
    r.make_orders()
    for sub in ("tovra7", "merko5", "config"):
        shutil.rmtree(os.path.join(a.out, sub), ignore_errors=True)
    r.write_tovra7(a.out)
    r.write_merko5(a.out)
    r.write_configs(a.out)
    write(os.path.join(a.out, "expected.json"), json.dumps(r.expected(), indent=2) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
