// Loads the sandbox's sample database "sample_store" (run by scripts/sandbox through mongosh).
// Deterministic: a seeded generator and a fixed clock, so every fresh sandbox holds the same
// documents. Replaces the database if it exists, so a half-finished load can simply run again.
//
// Only BSON types the sandbox server (FerretDB 1.24) stores are used: it drops the connection on
// Decimal128, NaN, MinKey/MaxKey and JavaScript code, and refuses infinities and "$"-keys (DBRef).

const store = db.getSiblingDB('sample_store');
store.dropDatabase();

// mulberry32: small, seedable, good enough for sample data.
let seed = 0x5eed1234;
function rand() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
const pick = (list) => list[Math.floor(rand() * list.length)];
const chance = (p) => rand() < p;
const round2 = (x) => Math.round(x * 100) / 100;
const hex = (n, width) => n.toString(16).padStart(width, '0');

const epoch = Date.UTC(2024, 0, 1); // the sample's "now" is fixed
const day = 86400000;
const dateAt = (daysAgo, minutes) => new Date(epoch - daysAgo * day + minutes * 60000);

// ObjectIds with a plausible timestamp and a per-collection counter.
function oid(seconds, kind, n) {
  return ObjectId(hex(seconds, 8) + hex(kind, 4) + hex(n, 12));
}
function uuid() {
  let h = '';
  for (let i = 0; i < 4; i++) h += hex(Math.floor(rand() * 4294967296), 8);
  // version 4, variant 10
  h = h.slice(0, 12) + '4' + h.slice(13, 16) + hex(8 + int(0, 3), 1) + h.slice(17);
  return UUID(h);
}
function bytesBase64(n) {
  const bytes = [];
  for (let i = 0; i < n; i++) bytes.push(int(0, 255));
  return Buffer.from(bytes).toString('base64');
}

const firstNames = ['Ana', 'Bruno', 'Chen', 'Dara', 'Elif', 'Femi', 'Greta', 'Hiro', 'Ines', 'Jonas',
  'Kofi', 'Lena', 'Mateo', 'Nia', 'Omar', 'Priya', 'Quinn', 'Rosa', 'Sven', 'Tara', 'Uma', 'Viktor',
  'Wen', 'Ximena', 'Yusuf', 'Zoe', 'Zoë', 'José', 'Søren', '陈静'];
const lastNames = ['Almeida', 'Becker', 'Costa', 'Dubois', 'Eriksen', 'Fischer', 'García', 'Hansen',
  'Ivanova', 'Jensen', 'Kowalski', 'Lopes', 'Müller', 'Nakamura', 'Okafor', 'Petrov', 'Rossi',
  'Silva', 'Tanaka', 'Usman', 'Virtanen', 'Weber', "O'Brien", 'van der Berg'];
const places = [
  {city: 'Lisbon', country: 'PT', lat: 38.72, lng: -9.14},
  {city: 'Berlin', country: 'DE', lat: 52.52, lng: 13.40},
  {city: 'São Paulo', country: 'BR', lat: -23.55, lng: -46.63},
  {city: 'Tokyo', country: 'JP', lat: 35.68, lng: 139.69},
  {city: 'Lagos', country: 'NG', lat: 6.52, lng: 3.38},
  {city: 'Toronto', country: 'CA', lat: 43.65, lng: -79.38},
  {city: 'Oslo', country: 'NO', lat: 59.91, lng: 10.75},
  {city: 'Austin', country: 'US', lat: 30.27, lng: -97.74},
];
const streets = ['Main St', 'Rua Augusta', 'Hauptstraße', 'High Street', 'Elm Avenue', 'Ring Road'];

// ---- products --------------------------------------------------------------------------------
const categories = {
  books: ['Field Guide', 'Cookbook', 'Novel', 'Atlas', 'Poetry Collection'],
  kitchen: ['Kettle', 'Chef Knife', 'Cutting Board', 'Espresso Cup', 'Cast Iron Pan'],
  garden: ['Trowel', 'Watering Can', 'Seed Kit', 'Pruning Shears'],
  electronics: ['Headphones', 'USB Cable', 'E-reader', 'Desk Lamp', 'Power Bank'],
  outdoor: ['Tent', 'Sleeping Bag', 'Headlamp', 'Water Bottle'],
};
const adjectives = ['Classic', 'Compact', 'Deluxe', 'Eco', 'Travel', 'Pro', 'Mini', 'Heritage'];
const products = [];
let sku = 0;
for (const [category, names] of Object.entries(categories)) {
  for (const base of names) {
    for (let v = 0; v < 3; v++) {
      sku++;
      const price = round2(int(199, 29999) / 100);
      const product = {
        _id: 'SKU-' + String(sku).padStart(4, '0'),
        name: pick(adjectives) + ' ' + base,
        category,
        price,
        stock: NumberInt(int(0, 500)),
        active: !chance(0.1),
        tags: [category, ...(chance(0.3) ? ['sale'] : []), ...(chance(0.2) ? ['new'] : [])],
        dimensions: {w: int(2, 80), h: int(2, 80), d: int(1, 40), unit: 'cm'},
        ratings: Array.from({length: int(0, 4)}, () => ({score: NumberInt(int(1, 5)), verified: chance(0.7)})),
        addedAt: dateAt(int(30, 900), int(0, 1439)),
        discontinuedAt: chance(0.1) ? dateAt(int(0, 29), 0) : null,
      };
      if (chance(0.4)) product.thumbnail = BinData(0, bytesBase64(24));
      if (category === 'books') product.isbn = '978-' + int(0, 9) + '-' + int(1000, 9999) + '-' + int(1000, 9999) + '-' + int(0, 9);
      if (category === 'electronics') product.specs = {watts: int(1, 60), voltage: pick([5, 12, 230]), wireless: chance(0.5)};
      products.push(product);
    }
  }
}
store.products.insertMany(products);

// ---- customers -------------------------------------------------------------------------------
const customers = [];
for (let i = 1; i <= 120; i++) {
  const first = pick(firstNames);
  const last = pick(lastNames);
  const place = pick(places);
  const created = dateAt(int(40, 1400), int(0, 1439));
  const customer = {
    _id: oid(Math.floor(created.getTime() / 1000), 0xc, i),
    customerNo: NumberLong(String(1000000000000 + i * 7919)),
    name: {first, last},
    email: (first + '.' + last + i).toLowerCase().replace(/[^a-z0-9.]/g, '') + '@example.com',
    phone: chance(0.25) ? null : '+1-555-' + String(int(0, 9999)).padStart(4, '0'),
    address: {
      street: int(1, 400) + ' ' + pick(streets),
      city: place.city,
      country: place.country,
      location: {type: 'Point', coordinates: [round2(place.lng + rand() / 10), round2(place.lat + rand() / 10)]},
    },
    vip: chance(0.15),
    loyaltyPoints: NumberLong(String(int(0, 50000))),
    tags: chance(0.3) ? [] : Array.from(new Set(Array.from({length: int(1, 3)}, () => pick(['newsletter', 'wholesale', 'returning', 'gift-buyer', 'beta'])))),
    preferences: {language: pick(['en', 'pt', 'de', 'ja', 'zh']), newsletter: chance(0.5), theme: chance(0.5) ? 'dark' : null},
    createdAt: created,
    externalId: uuid(),
  };
  if (chance(0.2)) customer.avatar = BinData(0, bytesBase64(32));
  if (chance(0.1)) customer.notes = 'Prefers delivery after 18:00.\nCall before arriving.';
  customers.push(customer);
}
store.customers.insertMany(customers);

// ---- orders ----------------------------------------------------------------------------------
const statuses = ['pending', 'paid', 'shipped', 'delivered', 'cancelled', 'refunded'];
const orders = [];
for (let i = 1; i <= 300; i++) {
  const customer = pick(customers);
  const placed = dateAt(int(0, 700), int(0, 1439));
  const items = Array.from({length: int(1, 5)}, () => {
    const p = pick(products);
    return {sku: p._id, name: p.name, qty: NumberInt(int(1, 4)), unitPrice: p.price};
  });
  const totalCents = items.reduce((sum, it) => sum + Math.round(it.unitPrice * 100) * it.qty, 0);
  const status = pick(statuses);
  const order = {
    _id: oid(Math.floor(placed.getTime() / 1000), 0x0d, i),
    orderNo: 'ORD-' + String(20240000 + i),
    customerId: customer._id,
    status,
    items,
    itemCount: NumberInt(items.length),
    total: totalCents / 100,
    totalCents: NumberLong(String(totalCents)),
    currency: pick(['EUR', 'USD', 'BRL', 'JPY']),
    paid: status !== 'pending' && status !== 'cancelled',
    placedAt: placed,
    shippedAt: ['shipped', 'delivered'].includes(status) ? new Date(placed.getTime() + int(1, 5) * day) : null,
    shipping: {method: pick(['standard', 'express', 'pickup']), address: customer.address},
  };
  if (chance(0.15)) order.coupon = {code: 'SAVE' + int(5, 30), percent: int(5, 30)};
  if (chance(0.1)) order.giftMessage = 'Happy birthday! 🎉';
  orders.push(order);
}
store.orders.insertMany(orders);

// ---- events: the heterogeneous collection (each type has its own payload shape) ------------
const events = [];
for (let i = 1; i <= 400; i++) {
  const at = dateAt(int(0, 90), int(0, 1439));
  const type = pick(['page_view', 'search', 'add_to_cart', 'checkout', 'login', 'error']);
  const event = {
    _id: oid(Math.floor(at.getTime() / 1000), 0xe, i),
    type,
    at,
    seq: NumberLong(String(9000000000 + i)),
    customerId: chance(0.8) ? pick(customers)._id : null,
    sessionId: uuid(),
    durationMs: NumberInt(int(5, 12000)),
  };
  switch (type) {
    case 'page_view': event.page = pick(['/', '/cart', '/products/' + pick(products)._id, '/help']); event.referrer = chance(0.5) ? 'https://search.example/' : null; break;
    case 'search': event.query = pick(['tent', 'kettle', 'usb c', 'novel', '']); event.results = NumberInt(int(0, 40)); event.filters = {category: pick(Object.keys(categories)), inStock: chance(0.5)}; break;
    case 'add_to_cart': event.item = {sku: pick(products)._id, qty: NumberInt(int(1, 3))}; break;
    case 'checkout': event.cart = Array.from({length: int(1, 3)}, () => pick(products)._id); event.success = chance(0.85); break;
    case 'login': event.method = pick(['password', 'sso', 'magic-link']); event.ok = chance(0.9); event.ip = '10.0.' + int(0, 255) + '.' + int(1, 254); break;
    case 'error': event.error = {code: NumberInt(pick([400, 404, 500, 503])), message: 'Request failed', stack: chance(0.5) ? ['handler.js:10', 'router.js:88'] : null}; event.raw = BinData(0, bytesBase64(16)); break;
  }
  events.push(event);
}
store.events.insertMany(events);

store.customers.createIndex({email: 1}, {unique: true, name: 'email_unique'});
store.orders.createIndex({customerId: 1, placedAt: -1}, {name: 'customer_recent'});
store.orders.createIndex({status: 1}, {name: 'status'});
store.events.createIndex({type: 1, at: -1}, {name: 'type_at'});
store.products.createIndex({category: 1, price: 1}, {name: 'category_price'});

print('sample_store: ' + ['customers', 'orders', 'products', 'events']
  .map((c) => c + '=' + store.getCollection(c).countDocuments({})).join(' '));
