// A loopback stand-in for the film database (its API under "/3", its pictures under
// "/t/p") and the series database (under "/tvmaze"), for browser tests whose server looks
// titles up: the library's names, discovery, the wish list, the manual match. It knows a
// small catalogue (films() and shows() below, or the test's own), finds a title from every
// word of a query, logs each request, and can be told to answer a path with a status.
//
//   const db = await FilmDb.start();
//   await withStand(t, { clips, env: db.env(), config: FilmDb.config() }, async (s) => { ... db.asked('/3/search/movie') ... });
//   await db.stop();
import { createServer } from 'node:http';

// Films: id, title, date, certification, overview. Their posters are "/p{id}.jpg".
export const films = () => [
  { id: 603, title: 'The Matrix', date: '1999-03-31', cert: 'R', imdb: 'tt0133093' },
  { id: 604, title: 'The Matrix Reloaded', date: '2003-05-15', cert: 'R', imdb: 'tt0234215' },
  { id: 27205, title: 'Inception', date: '2010-07-15', cert: 'PG-13', imdb: 'tt1375666' },
  { id: 14160, title: 'Up', date: '2009-05-28', cert: 'PG', imdb: 'tt1049413' },
  { id: 593, title: 'Solaris', date: '1972-03-20', cert: 'PG', imdb: 'tt0069293' },
  { id: 2103, title: 'Solaris', date: '2002-11-27', cert: 'PG-13', imdb: 'tt0307479' },
  { id: 78, title: 'Blade Runner', date: '1982-06-25', cert: 'R', imdb: 'tt0083658' },
  { id: 14337, title: 'Primer', date: '2004-10-08', cert: 'PG-13', imdb: 'tt0390384' },
];

// Series: the series database's id, the film database's id (tmdb), episodes.
export const shows = () => [
  {
    id: 526, tmdb: 2316, name: 'The Office', premiered: '2005-03-24', rating: 'TV-14', imdb: 'tt0386676',
    episodes: [[1, 1, 'Pilot', '2005-03-24'], [1, 2, 'Diversity Day', '2005-03-29'], [2, 1, 'The Dundies', '2005-09-20']],
  },
  {
    id: 169, tmdb: 1396, name: 'Breaking Bad', premiered: '2008-01-20', rating: 'TV-MA', imdb: 'tt0903747',
    episodes: [[1, 1, 'Pilot', '2008-01-20'], [1, 2, "Cat's in the Bag...", '2008-01-27']],
  },
];

// Every blank-separated word of the query is in the name, letter case aside.
function matches(query, name) {
  const words = String(query || '').toLowerCase().split(/\s+/).filter(Boolean);
  const n = String(name || '').toLowerCase();
  return words.length > 0 && words.every((w) => n.includes(w));
}

const genres = [{ id: 18, name: 'Drama' }, { id: 80, name: 'Crime' }];
const overview = (name) => `The story of ${name}.`;
const releaseDates = (cert) => ({ results: [{ iso_3166_1: 'US', release_dates: [{ certification: cert, type: 3 }] }] });

function filmDetails(f) {
  return {
    id: f.id, adult: false, title: f.title, original_title: f.title, overview: overview(f.title), popularity: 42.5,
    release_date: f.date, vote_average: 7.5, imdb_id: f.imdb || null, poster_path: `/p${f.id}.jpg`, backdrop_path: `/b${f.id}.jpg`,
    genres, runtime: 100,
    videos: { results: [{ key: `trailer${f.id}`, site: 'YouTube', type: 'Trailer', official: true }] },
    images: { backdrops: [], logos: [] },
    belongs_to_collection: null,
    credits: {
      cast: [{ name: `Actor 1 of ${f.title}`, character: 'Role 1', profile_path: null }],
      crew: [{ name: `Director of ${f.title}`, job: 'Director' }],
    },
    release_dates: releaseDates(f.cert),
  };
}

const filmFound = (f) => ({
  media_type: 'movie', id: f.id, adult: false, title: f.title, original_title: f.title, release_date: f.date,
  overview: overview(f.title), poster_path: `/p${f.id}.jpg`, backdrop_path: `/b${f.id}.jpg`, popularity: 42.5, genre_ids: [18, 80],
});

const showFound = (s) => ({
  media_type: 'tv', id: s.tmdb, adult: false, name: s.name, original_name: s.name, first_air_date: s.premiered,
  overview: overview(s.name), poster_path: `/tvp${s.tmdb}.jpg`, backdrop_path: `/tvb${s.tmdb}.jpg`, popularity: 17.25, origin_country: ['US'],
});

function tvDetails(s) {
  return {
    id: s.tmdb, adult: false, name: s.name, original_name: s.name, first_air_date: s.premiered, overview: overview(s.name),
    popularity: 17.25, poster_path: `/tvp${s.tmdb}.jpg`, backdrop_path: `/tvb${s.tmdb}.jpg`, genres,
    external_ids: { imdb_id: s.imdb || null, tvdb_id: 1 },
    videos: { results: [{ key: `tv${s.tmdb}`, site: 'YouTube', type: 'Trailer', official: true }] },
    images: { backdrops: [], logos: [] },
    content_ratings: { results: [{ iso_3166_1: 'US', rating: s.rating }] },
  };
}

function showAnswer(s, base, embed) {
  const o = {
    id: s.id, name: s.name, premiered: s.premiered || null, genres: ['Comedy', 'Drama'], summary: `<p>${overview(s.name)}</p>`,
    rating: { average: 8.5 }, image: { medium: `${base}/tvimg/m${s.id}.jpg`, original: `${base}/tvimg/p${s.id}.jpg` },
    externals: { tvrage: null, imdb: s.imdb || null }, network: { name: 'Net', country: { code: 'US' } }, webChannel: null,
  };
  if (embed) {
    o._embedded = {
      episodes: s.episodes.map(([season, number, name, airdate]) => ({ season, number, name, summary: `<p>${name}.</p>`, airdate })),
      cast: [{ person: { name: `Actor 1 of ${s.name}`, image: null }, character: { name: 'Role 1' } }],
    };
  }
  return o;
}

// The smallest picture a browser and an image reader take: a 1x1 PNG.
const tinyPNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

export class FilmDb {
  constructor({ films: f = films(), shows: s = shows() } = {}) {
    this.films = f;
    this.shows = s;
    this.log = [];
    this.failing = [];
  }

  static async start(options) {
    const db = new FilmDb(options);
    db.server = createServer((req, res) => db.answer(req, res));
    await new Promise((done) => db.server.listen(0, '127.0.0.1', done));
    db.base = `http://127.0.0.1:${db.server.address().port}`;
    return db;
  }

  // The server's config.json: the program has no film database key of its own in a test
  // build, so the owner's key is set (any word does for the stand-in).
  static config() {
    return { tmdbKey: 'test-key' };
  }

  // The server's settings that point it here.
  env() {
    return { VIMBREL_SERVICE_TMDB: `${this.base}/3`, VIMBREL_SERVICE_TMDB_IMAGE: `${this.base}/t/p`, VIMBREL_SERVICE_TVMAZE: `${this.base}/tvmaze` };
  }

  // Answers paths that begin with `prefix` with `status` from now on.
  fail(prefix, status) {
    this.failing.push({ prefix, status });
  }

  // The requests asked so far whose path begins with `prefix` ("/3/search/multi?query=…").
  asked(prefix) {
    return this.log.filter((l) => l.startsWith(prefix));
  }

  // The server's kept-alive connections would hold close() open: they are cut first.
  stop() {
    const closed = new Promise((done) => this.server.close(done));
    this.server.closeAllConnections();
    return closed;
  }

  answer(req, res) {
    const u = new URL(req.url, this.base);
    this.log.push(`${u.pathname}${u.search}`);
    const send = (status, body, type = 'application/json') => {
      res.writeHead(status, { 'Content-Type': type });
      res.end(typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body));
    };
    const failing = this.failing.findLast((f) => u.pathname.startsWith(f.prefix));
    if (failing) return send(failing.status, { status_message: 'failing' });
    const seg = u.pathname.split('/').filter(Boolean);
    const q = (k) => u.searchParams.get(k) || '';
    const notFound = () => send(404, { status_code: 34, status_message: 'not found' });
    if (seg[0] === 't' && seg[1] === 'p') return send(200, tinyPNG, 'image/png');
    if (seg[0] === 'tvimg') return send(200, tinyPNG, 'image/png');
    if (seg[0] === '3') {
      if (seg[1] === 'search' && seg[2] === 'movie') {
        const year = q('year');
        const results = this.films.filter((f) => matches(q('query'), f.title) && (!year || f.date.startsWith(year)))
          .map((f) => ({ id: f.id, title: f.title, original_title: f.title, release_date: f.date, overview: overview(f.title), poster_path: `/p${f.id}.jpg`, popularity: 42.5 }));
        return send(200, { page: 1, results, total_results: results.length });
      }
      if (seg[1] === 'search' && seg[2] === 'tv') {
        const results = this.shows.filter((s) => s.tmdb && matches(q('query'), s.name))
          .map((s) => ({ id: s.tmdb, name: s.name, original_name: s.name, first_air_date: s.premiered, overview: overview(s.name), poster_path: `/tvp${s.tmdb}.jpg`, popularity: 10 }));
        return send(200, { page: 1, results, total_results: results.length });
      }
      if (seg[1] === 'search' && seg[2] === 'multi') {
        const results = [
          ...this.films.filter((f) => matches(q('query'), f.title)).map(filmFound),
          ...this.shows.filter((s) => s.tmdb && matches(q('query'), s.name)).map(showFound),
        ];
        return send(200, { page: 1, results, total_pages: 1, total_results: results.length });
      }
      if (seg[1] === 'movie' && seg.length >= 3) {
        const f = this.films.find((x) => String(x.id) === seg[2]);
        if (!f) return notFound();
        return send(200, seg[3] === 'release_dates' ? releaseDates(f.cert) : filmDetails(f));
      }
      if (seg[1] === 'tv' && seg.length >= 3) {
        const s = this.shows.find((x) => String(x.tmdb) === seg[2]);
        if (!s) return notFound();
        return send(200, seg[3] === 'content_ratings' ? { id: s.tmdb, results: [{ iso_3166_1: 'US', rating: s.rating }] } : tvDetails(s));
      }
      return notFound();
    }
    if (seg[0] === 'tvmaze') {
      const embed = u.searchParams.has('embed[]');
      if (seg[1] === 'singlesearch' && seg[2] === 'shows') {
        const s = this.shows.find((x) => matches(q('q'), x.name));
        return s ? send(200, showAnswer(s, this.base, embed)) : notFound();
      }
      if (seg[1] === 'search' && seg[2] === 'shows') {
        return send(200, this.shows.filter((x) => matches(q('q'), x.name)).map((s) => ({ score: 0.9, show: showAnswer(s, this.base, false) })));
      }
      if (seg[1] === 'shows' && seg[2]) {
        const s = this.shows.find((x) => String(x.id) === seg[2]);
        if (!s) return notFound();
        if (seg[3] === 'images') return send(200, [{ id: 1, type: 'poster', resolutions: { original: { url: `${this.base}/tvimg/p${s.id}.jpg` } } }]);
        return send(200, showAnswer(s, this.base, embed));
      }
    }
    return notFound();
  }
}
